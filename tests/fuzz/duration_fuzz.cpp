// The duration notation: every elapsed time prints in its one canonical form, which reads
// back to the time truncated to whole milliseconds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "harness.h"
#include "report/duration.h"

namespace korvel::fuzz {
namespace {

// The value of a whole text of digits without a needless leading zero, or none.
std::optional<std::int64_t> Number(std::string_view s) {
  if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The number before the unit letter, dropped from s with the letter; zero without the letter.
std::optional<std::int64_t> Component(std::string_view& s, char unit, bool& present) {
  const std::size_t at = s.find(unit);
  present = at != std::string_view::npos;
  if (!present) return 0;
  const auto v = Number(s.substr(0, at));
  s.remove_prefix(at + 1);
  return v;
}

// The milliseconds of a canonical text: "0s", "Nms" below a second, else "[Hh][Mm]S[.F]s"
// with minutes whenever there are hours, minutes and seconds below 60, and a fraction of one
// to three digits without a trailing zero. None for any other text.
std::optional<std::int64_t> Parse(std::string_view s) {
  if (s == "0s") return 0;
  if (s.ends_with("ms")) {
    const auto ms = Number(s.substr(0, s.size() - 2));
    if (!ms || *ms < 1 || *ms > 999) return std::nullopt;
    return *ms;
  }
  if (!s.ends_with('s')) return std::nullopt;
  s.remove_suffix(1);
  bool hasHours = false;
  bool hasMinutes = false;
  const auto hours = Component(s, 'h', hasHours);
  const auto minutes = Component(s, 'm', hasMinutes);
  if (!hours || !minutes || (hasHours && (*hours < 1 || !hasMinutes))) return std::nullopt;
  if (*minutes > 59 || (hasMinutes && !hasHours && *minutes < 1)) return std::nullopt;
  const std::size_t dot = s.find('.');
  const auto seconds = Number(s.substr(0, dot));
  if (!seconds || *seconds > 59 || (!hasMinutes && *seconds < 1)) return std::nullopt;
  std::int64_t millis = 0;
  if (dot != std::string_view::npos) {
    const std::string_view fraction = s.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 3 || fraction.back() == '0') return std::nullopt;
    for (std::size_t k = 0; k < 3; ++k) {
      const char c = k < fraction.size() ? fraction[k] : '0';
      if (c < '0' || c > '9') return std::nullopt;
      millis = millis * 10 + (c - '0');
    }
  }
  return *hours * 3'600'000 + *minutes * 60'000 + *seconds * 1000 + millis;
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  // The low bytes first, so that short inputs give short times too.
  const std::int64_t ns = ByteReader(AsText(data, size)).Integer();
  const std::string text = korvel::report::FormatDuration(std::chrono::nanoseconds(ns));
  const std::int64_t want = ns <= 0 ? 0 : ns / 1'000'000;
  const std::optional<std::int64_t> got = Parse(text);
  Require(got.has_value(), "the text is not in the notation", Quoted(text));
  Require(*got == want, "the text reads back to another time",
          Quoted(text) + " for " + std::to_string(ns) + "ns");
  return 0;
}
