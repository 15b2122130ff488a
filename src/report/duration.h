#pragma once

#include <chrono>
#include <string>

namespace korvel::report {

// An elapsed time truncated to whole milliseconds: "0s", "250ms", "12.345s", "1m2.5s",
// "1h0m0s". Negative durations print as "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace korvel::report
