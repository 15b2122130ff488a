#include "cmd/policy.h"

#include <fmt/format.h>

namespace korvel::cmd {

Expected<Policy> ReadPolicy(const Settings& settings) {
  Policy policy;
  policy.status.acceptTimeouts = settings.acceptTimeouts;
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
  return policy;
}

}  // namespace korvel::cmd
