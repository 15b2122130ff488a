/*
 * Gives the log a sink that prints workflow lines, or leaves it sinkless so that nothing is
 * formatted.
 */
#include "fsurls/debug_log.h"

#include "base/output.h"

namespace korvel::fsurls {

DebugLog DebugLog::ToOutput(bool all, bool skips) {
  if (!all && !skips) return DebugLog();
  return DebugLog([](std::string_view line) { out::PrintWorkflowLine(line); },
                  all ? Lines::kAll : Lines::kSkips);
}

}  // namespace korvel::fsurls
