/*
 * Connects debug lines to workflow output when wanted.
 */
#include "fsurls/debug_log.h"

#include "base/output.h"

namespace korvel::fsurls {

DebugLog DebugLog::ToOutput(bool on) {
  // Without a sink, Line skips the formatting too.
  if (!on) return DebugLog();
  return DebugLog([](std::string_view line) { out::PrintWorkflowLine(line); });
}

}  // namespace korvel::fsurls
