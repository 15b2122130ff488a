#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url_map.h"
#include "fsurls/ignore_matcher.h"

namespace re2 {
class RE2;
}

// What the command line leaves out on top of the ignore files: URLs that an expression finds
// anywhere in their text, and the references of files that a path pattern of the ignore file's
// syntax matches. Copies share the compiled form; matching is thread-safe.
namespace korvel::fsurls {

class Exclusions {
 public:
  Exclusions() = default;

  // The error names the first expression or pattern that does not compile and the flag it
  // came from.
  static Expected<Exclusions> Compile(const std::vector<std::string>& urlExpressions,
                                      const std::vector<std::string>& pathPatterns);

  bool Empty() const { return urls_.empty() && !paths_; }
  bool ExcludesURL(std::string_view url) const;
  bool ExcludesPath(std::string_view path) const;

  // Drops the references into excluded files, then every URL excluded or left without one.
  // urlOf gives the URL of a key of the map, where the keys are more than URLs.
  void Apply(UrlMap& map, std::string_view (*urlOf)(std::string_view key) = nullptr) const;

 private:
  std::vector<std::shared_ptr<const re2::RE2>> urls_;
  std::optional<IgnoreMatcher> paths_;
};

}  // namespace korvel::fsurls
