/*
 * Turns the raw flag texts in the settings into one typed policy, checking accept, exclusions,
 * headers and retries in that order and stopping at the first failure, so a caller gets a complete
 * policy or a single error.
 */
#include "cmd/policy.h"

#include <fmt/format.h>

namespace korvel::cmd {
namespace {

// Each retry waits up to a minute: more than this many would hold a link for hours.
constexpr std::int64_t kMaxRetries = 100;

}  // namespace

Expected<Policy> ReadPolicy(const Settings& settings) {
  Policy policy;
  policy.status.acceptTimeouts = settings.acceptTimeouts;
  // An empty text keeps the list StatusPolicy starts with; a given one replaces it whole.
  if (!settings.accept.empty()) {
    Expected<std::vector<web::StatusRange>> accept = web::ParseStatusList(settings.accept);
    if (!accept) {
      return Fail(fmt::format("invalid argument \"{}\" for \"--accept\" flag: {}", settings.accept,
                              accept.error().message));
    }
    policy.status.accept = std::move(*accept);
  }
  Expected<fsurls::Exclusions> exclusions =
      fsurls::Exclusions::Compile(settings.exclude, settings.excludePath);
  if (!exclusions) return std::unexpected(exclusions.error());
  policy.exclusions = std::move(*exclusions);
  for (const std::string& text : settings.headers) {
    Expected<web::HeaderRule> rule = web::ParseHeaderRule(text);
    if (!rule) return std::unexpected(rule.error());
    policy.headers.push_back(std::move(*rule));
  }
  // Checked before the cast to int: 4294967297 would otherwise narrow to 1 and look like a valid
  // count.
  if (settings.retries < 0 || settings.retries > kMaxRetries) {
    return Fail(
        fmt::format("invalid argument \"{}\" for \"--retries\" flag: want a count from 0 to {}",
                    settings.retries, kMaxRetries));
  }
  policy.retries = static_cast<int>(settings.retries);
  return policy;
}

}  // namespace korvel::cmd
