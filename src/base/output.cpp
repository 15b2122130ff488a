#include "base/output.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "base/text.h"

namespace korvel::out {

void Print(std::string_view text) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintWorkflowLine(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  Print(text::EscapeWorkflowValue(line) + "\n");
}

}  // namespace korvel::out
