/*
 * Compiles the exclusions given on the command line and prunes a URL map with them. Compile stops
 * at the first value that fails, so a caller gets a full set or an error. Apply then joins the URL
 * test and the path test over one map, changing it in place.
 */
#include "fsurls/exclusions.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "fsurls/ignore_rule.h"
#include "fsurls/korvelignore.h"

namespace korvel::fsurls {
namespace {

Error BadValue(std::string_view value, std::string_view flag, std::string_view why) {
  return Error{fmt::format("invalid argument \"{}\" for \"{}\" flag: {}", value, flag, why)};
}

}  // namespace

Expected<Exclusions> Exclusions::Compile(const std::vector<std::string>& urlExpressions,
                                         const std::vector<std::string>& pathPatterns) {
  Exclusions out;
  for (const std::string& expression : urlExpressions) {
    RE2::Options options;
    // The error text goes back to the caller instead of into RE2's own log.
    options.set_log_errors(false);
    auto re = std::make_shared<const RE2>(expression, options);
    if (!re->ok()) return std::unexpected(BadValue(expression, "--exclude", re->error()));
    out.urls_.push_back(std::move(re));
  }
  for (const std::string& pattern : pathPatterns) {
    for (const std::string& line : IgnorePathLines({pattern})) {
      const std::optional<IgnoreRule> rule = ParseIgnoreLine(line);
      // Compiled only to test it; the matcher is built from the lines further down.
      if (rule && !RE2(rule->expression, IgnoreRuleOptions()).ok()) {
        return std::unexpected(BadValue(pattern, "--exclude-path", "not a valid path pattern"));
      }
    }
  }
  // Left unset without patterns, which is what Empty checks.
  if (!pathPatterns.empty()) out.paths_.emplace(IgnorePathLines(pathPatterns));
  return out;
}

bool Exclusions::ExcludesURL(std::string_view url) const {
  for (const auto& re : urls_) {
    if (RE2::PartialMatch(url, *re)) return true;
  }
  return false;
}

bool Exclusions::ExcludesPath(std::string_view path) const {
  return paths_ && paths_->Match(path);
}

void Exclusions::Apply(UrlMap& map, std::string_view (*urlOf)(std::string_view key)) const {
  if (Empty()) return;
  std::vector<bool> dropped(map.paths.size());
  // Paths are matched once per file, not once per reference; ref.file indexes this list below.
  for (std::size_t i = 0; i < dropped.size(); ++i) dropped[i] = ExcludesPath(map.paths[i]);
  for (auto it = map.urls.begin(); it != map.urls.end();) {
    if (ExcludesURL(urlOf != nullptr ? urlOf(it->first) : std::string_view(it->first))) {
      it = map.urls.erase(it);
      continue;
    }
    std::erase_if(it->second, [&](const SourceRef& ref) { return dropped[ref.file]; });
    // A URL whose references all lay in excluded files goes too, as does one that came without
    // references.
    it = it->second.empty() ? map.urls.erase(it) : std::next(it);
  }
}

}  // namespace korvel::fsurls
