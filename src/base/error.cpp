/*
 * Turns an errno value into the message text of an Error, so that a failed open may read "open
 * a.txt: no such file or directory" with kLowerFirst.
 */
#include "base/error.h"

#include <fmt/format.h>

#include <system_error>

namespace korvel {

Error SystemError(std::string_view op, std::string_view path, int err, ReasonCase reasonCase) {
  std::string reason = std::system_category().message(err);
  if (reasonCase == ReasonCase::kLowerFirst && !reason.empty() && reason[0] >= 'A' &&
      reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  if (path.empty()) return Error{fmt::format("{}: {}", op, reason)};
  return Error{fmt::format("{} {}: {}", op, path, reason)};
}

}  // namespace korvel
