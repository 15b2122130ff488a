/*
 * Turns a list of status codes into ranges and decides by them, or by the default rule, whether an
 * outcome passes. Parsing stops at the first bad item, so a caller gets either the whole list or
 * an error.
 */
#include "web/status_policy.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "base/text.h"
#include "web/runner.h"

namespace korvel::web {
namespace {

std::optional<std::int64_t> StatusCode(std::string_view digits) {
  std::int64_t code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  // The length check alone would let "-12" and "099" through; the lower bound rejects both.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.size() != 3 ||
      code < 100) {
    return std::nullopt;
  }
  return code;
}

bool OnDefaultRule(std::int64_t status) {
  return (status >= 200 && status <= 399) || status == 401 || status == 403 || status == 408 ||
         status == 429;
}

// The classification of a time-out: status 408 with an error, where a 408 response has none.
bool IsTimedOut(const FetchOutcome& outcome) {
  return outcome.err && outcome.status == 408;
}

}  // namespace

Expected<std::vector<StatusRange>> ParseStatusList(std::string_view list) {
  std::vector<StatusRange> ranges;
  for (const std::string_view raw : text::Split(list, ",")) {
    const std::string_view item = text::TrimSpace(raw);
    const auto dots = item.find("..");
    // For "200..299" the dots are at 3, giving "200" and "299"; without dots the whole item is
    // both ends. Blanks next to the dots make an item fail.
    const std::optional<std::int64_t> first = StatusCode(item.substr(0, dots));
    const std::optional<std::int64_t> last =
        dots == std::string_view::npos ? first : StatusCode(item.substr(dots + 2));
    if (!first || !last || *last < *first) {
      return Fail(fmt::format("\"{}\" is not a status code or a range of them", item));
    }
    ranges.push_back({*first, *last});
  }
  return ranges;
}

bool Passes(const StatusPolicy& policy, const FetchOutcome& outcome) {
  // Comes before the general error check, which would fail every time-out. An answered 408 carries
  // no error and goes on to the status rules.
  if (IsTimedOut(outcome)) return policy.acceptTimeouts;
  if (outcome.err) return false;
  if (policy.accept.empty()) return OnDefaultRule(outcome.status);
  for (const StatusRange& range : policy.accept) {
    if (outcome.status >= range.first && outcome.status <= range.last) return true;
  }
  return false;
}

}  // namespace korvel::web
