#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fsurls/debug_log.h"
#include "fsurls/gitignore.h"

namespace re2 {
class RE2;
}

// The ignore file ".korvelignore": a JSON object whose "ignorePaths" are gitignore-style path
// patterns and whose "ignoreURLs" are URL patterns.
namespace korvel::fsurls {

// A larger ignore file is refused with the parse warning rather than read.
inline constexpr std::size_t kMaxKorvelIgnoreBytes = std::size_t{16} << 20;
// Deeper nesting makes the ignore file invalid (and keeps the reader's memory bounded).
inline constexpr int kMaxKorvelIgnoreDepth = 10000;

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

// The path of the nearest .korvelignore at or above root (lexically, so a relative root
// stops at the working directory), or "" when there is none.
std::string findKorvelConfig(std::string_view root, const DebugLog& debug);

struct KorvelIgnore {
  std::optional<IgnoreMatcher> ign;  // none without "ignorePaths" entries
  UrlPatterns urlPatterns;
};

// Loads the nearest ignore file. An invalid one prints the warning line and has no effect.
KorvelIgnore LoadKorvelIgnore(std::string_view root, const DebugLog& debug);

bool isURLIgnored(std::string_view url, const UrlPatterns& patterns);

// The anchored expression of a wildcard pattern: "*" any run, "?" any one character, all
// else literal.
Expected<std::unique_ptr<const re2::RE2>> wildcardToRegex(std::string_view pattern);

}  // namespace korvel::fsurls
