// Retry-After values: any text reads to no wait or one of at most a day, and an HTTP date in
// any of its three forms reads back to the time from `now` to it, zero once past.
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "harness.h"
#include "web/retry.h"

namespace korvel::fuzz {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;

constexpr std::int64_t kLastDate = 253'402'300'799;  // 9999-12-31 23:59:59
constexpr std::int64_t kLastNow = 7'258'118'399;     // 2199-12-31 23:59:59, within the clock
constexpr seconds kMaxDelay{86'400};

// A time from 1970 to `last`, in whole seconds.
sys_seconds TimeOf(std::int64_t bits, std::int64_t last) {
  return sys_seconds(seconds(static_cast<std::int64_t>(static_cast<std::uint64_t>(bits) %
                                                       static_cast<std::uint64_t>(last + 1))));
}

// The date in form 0 (IMF-fixdate), 1 (the obsolete two-digit year form) or 2 (asctime).
std::string Format(sys_seconds t, unsigned form) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 7> kLongDays = {
      "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  const unsigned wd = std::chrono::weekday(day).c_encoding();
  const char* month = kMonths[static_cast<unsigned>(ymd.month()) - 1];
  const auto d = static_cast<unsigned>(ymd.day());
  const int y = static_cast<int>(ymd.year());
  const std::string clock = fmt::format("{:02}:{:02}:{:02}", hms.hours().count(),
                                        hms.minutes().count(), hms.seconds().count());
  switch (form) {
    case 1:
      return fmt::format("{}, {:02}-{}-{:02} {} GMT", kLongDays[wd], d, month, y % 100, clock);
    case 2:
      return fmt::format("{} {} {:2} {} {}", kDays[wd], month, d, clock, y);
    default:
      return fmt::format("{}, {:02} {} {} {} GMT", kDays[wd], d, month, y, clock);
  }
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  ByteReader in(AsText(data, size));
  const sys_seconds now = TimeOf(in.Integer(), kLastNow);
  const unsigned mode = in.Byte() % 4;
  if (mode == 3) {
    // The rest as it is.
    const std::string text = in.String(256);
    const std::optional<milliseconds> delay = korvel::web::RetryAfterDelay(text, now);
    Require(!delay || (*delay >= milliseconds(0) && *delay <= kMaxDelay),
            "a wait below zero or above a day", QuotedLater(text));
    return 0;
  }
  // The two-digit year names the century that puts it nearest: 1970 to 2069.
  const sys_seconds at = TimeOf(in.Integer(), mode == 1 ? 3'155'759'999 : kLastDate);
  const std::string text = Format(at, mode);
  const std::optional<milliseconds> delay = korvel::web::RetryAfterDelay(text, now);
  Require(delay.has_value(), "an HTTP date does not read", Quoted(text));
  const milliseconds want =
      at <= now ? milliseconds(0) : std::min<milliseconds>(at - now, kMaxDelay);
  Require(*delay == want, "the date reads to another wait",
          [&] { return Quoted(text) + " read as " + std::to_string(delay->count()) + " ms"; });
  return 0;
}
