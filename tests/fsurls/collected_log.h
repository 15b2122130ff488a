#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fsurls/debug_log.h"

namespace korvel::fsurls::testing {

// A debug log that keeps every line it is given, in the order given, whichever thread gives
// it: what discovery would write, read back without standard output.
class CollectedLog {
 public:
  explicit CollectedLog(DebugLog::Lines which = DebugLog::Lines::kAll)
      : log_(
            [this](std::string_view line) {
              const std::lock_guard lock(mu_);
              lines_.emplace_back(line);
            },
            which) {}
  CollectedLog(const CollectedLog&) = delete;
  CollectedLog& operator=(const CollectedLog&) = delete;

  // The log to hand to discovery; it writes here for as long as this one lives.
  const DebugLog& Log() const { return log_; }

  // Each line as it was given, line feed included.
  std::vector<std::string> Lines() const {
    const std::lock_guard lock(mu_);
    return lines_;
  }

  // Every line given since the last Take, joined, and forgets them.
  std::string Take() {
    const std::lock_guard lock(mu_);
    std::string text;
    for (const std::string& line : lines_) text += line;
    lines_.clear();
    return text;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  DebugLog log_;
};

}  // namespace korvel::fsurls::testing
