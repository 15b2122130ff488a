#include "web/retry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "web/http.h"

namespace korvel::web {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// Longer than any wait a run keeps, short of what milliseconds can hold.
constexpr std::int64_t kMaxDelaySeconds = 86'400;

// The value of a short run of digits; -1 for anything else.
int Number(std::string_view digits) {
  int n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || digits.size() > 4 || ec != std::errc() ||
      end != digits.data() + digits.size() || n < 0) {
    return -1;
  }
  return n;
}

std::optional<unsigned> MonthOf(std::string_view name) {
  constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (unsigned m = 0; m < kMonths.size(); ++m) {
    if (name == kMonths[m]) return m + 1;
  }
  return std::nullopt;
}

// "hh:mm:ss".
std::optional<std::chrono::seconds> TimeOfDay(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const int h = Number(text.substr(0, 2));
  const int m = Number(text.substr(3, 2));
  const int s = Number(text.substr(6, 2));
  if (h < 0 || m < 0 || s < 0 || h > 23 || m > 59 || s > 60) return std::nullopt;
  return std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s);
}

// The words of a date, split at blanks, commas and the dashes of the obsolete form.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ' || text[i] == ',' || text[i] == '-') {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" or
// "Sun Nov  6 08:49:37 1994". The weekday is not checked against the date.
std::optional<std::chrono::sys_seconds> HttpDate(std::string_view text) {
  const std::vector<std::string_view> w = Words(text);
  std::string_view day;
  std::string_view month;
  std::string_view year;
  std::string_view time;
  if (w.size() == 6 && w[5] == "GMT") {
    day = w[1];
    month = w[2];
    year = w[3];
    time = w[4];
  } else if (w.size() == 5 && w[4].size() == 4) {
    month = w[1];
    day = w[2];
    time = w[3];
    year = w[4];
  } else {
    return std::nullopt;
  }
  const int d = day.size() <= 2 ? Number(day) : -1;
  const std::optional<unsigned> m = MonthOf(month);
  int y = year.size() == 2 || year.size() == 4 ? Number(year) : -1;
  const std::optional<std::chrono::seconds> t = TimeOfDay(time);
  if (d < 1 || !m || y < 0 || !t) return std::nullopt;
  // A two-digit year of the obsolete form is taken in the century that puts it nearest.
  if (year.size() == 2) y += y < 70 ? 2000 : 1900;
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(*m),
                                         std::chrono::day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + *t;
}

}  // namespace

bool Retryable(const FetchOutcome& outcome, bool hostReached) {
  if (!outcome.err) {
    return outcome.status == 429 || (outcome.status >= 500 && outcome.status <= 599);
  }
  if (!outcome.transient) return false;
  return hostReached || !isRefused(*outcome.err);
}

bool HoldsHost(const FetchOutcome& outcome, system_clock::time_point now) {
  return !outcome.err && (outcome.status == 429 || outcome.status == 503) &&
         RetryAfterDelay(outcome.retryAfter, now).has_value();
}

std::optional<milliseconds> RetryAfterDelay(std::string_view value, system_clock::time_point now) {
  value = text::TrimSpace(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Leading zeros and counts too large for a number are still counts of seconds.
    std::int64_t seconds = 0;
    for (const char c : value) {
      seconds = std::min(kMaxDelaySeconds, seconds * 10 + (c - '0'));
    }
    return std::chrono::seconds(seconds);
  }
  const std::optional<std::chrono::sys_seconds> at = HttpDate(value);
  if (!at) return std::nullopt;
  // Reckoned in seconds first: a date of a far year is out of the clock's own range.
  const auto nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
  if (*at <= nowSeconds) return milliseconds(0);
  if (*at - nowSeconds > std::chrono::seconds(kMaxDelaySeconds)) {
    return std::chrono::seconds(kMaxDelaySeconds);
  }
  return std::chrono::ceil<milliseconds>(system_clock::time_point(*at) - now);
}

milliseconds Backoff(int retry, double jitter) {
  milliseconds base(1000);
  for (int i = 1; i < retry && base < kMaxRetryWait; ++i) base *= 2;
  base = std::min(base, kMaxRetryWait);
  const double off = std::clamp(jitter, 0.0, 1.0) / 2 * static_cast<double>(base.count());
  return base - milliseconds(static_cast<std::int64_t>(off));
}

}  // namespace korvel::web
