/*
 * Cuts a duration to whole milliseconds, splits it into units and joins them without leading zero
 * units or trailing zeros in the fraction.
 */
#include "report/duration.h"

#include <fmt/format.h>

namespace korvel::report {

std::string FormatDuration(std::chrono::nanoseconds d) {
  using std::chrono::milliseconds;
  const std::int64_t ms = d <= d.zero() ? 0 : std::chrono::duration_cast<milliseconds>(d).count();
  if (ms == 0) return "0s";
  if (ms < 1000) return fmt::format("{}ms", ms);

  const std::int64_t hours = ms / 3'600'000;
  const std::int64_t minutes = ms / 60'000 % 60;
  const std::int64_t seconds = ms / 1000 % 60;
  const std::int64_t millis = ms % 1000;

  std::string out;
  if (hours > 0) out += fmt::format("{}h", hours);
  if (hours > 0 || minutes > 0) out += fmt::format("{}m", minutes);
  out += fmt::format("{}", seconds);
  if (millis > 0) {
    std::string fraction = fmt::format("{:03}", millis);
    // Padding to three digits first keeps the place value: 45 ms becomes "045" and stays so, 500
    // ms becomes "5".
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += "." + fraction;
  }
  out += "s";
  return out;
}

}  // namespace korvel::report
