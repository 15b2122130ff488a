#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace re2 {
class RE2;
}

// The URL patterns of the ignore file: which URLs are not collected wherever they occur.
namespace korvel::fsurls {

// URL patterns, compiled once. A pattern without "*" or "?" ignores every URL that contains
// it; any other pattern ignores the URLs that it matches as a whole, either as a glob with
// "*" standing for "**" or as a wildcard ("*" any run, "?" any one character). Copies share
// the compiled form; matching is thread-safe.
class UrlPatterns {
 public:
  UrlPatterns() = default;
  explicit UrlPatterns(std::vector<std::string> patterns);

  const std::vector<std::string>& Texts() const { return texts_; }
  bool Empty() const { return texts_.empty(); }

 private:
  friend bool isURLIgnored(std::string_view url, const UrlPatterns& patterns);
  struct Compiled;
  std::vector<std::string> texts_;
  std::shared_ptr<const Compiled> compiled_;
};

bool isURLIgnored(std::string_view url, const UrlPatterns& patterns);

// The anchored expression of a wildcard pattern: "*" any run, "?" any one character, all
// else literal.
Expected<std::unique_ptr<const re2::RE2>> wildcardToRegex(std::string_view pattern);

}  // namespace korvel::fsurls
