#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fsurls/debug_log.h"
#include "fsurls/ignore_matcher.h"
#include "fsurls/url_patterns.h"

// The ignore file ".korvelignore": a JSON object whose "ignorePaths" are gitignore-style path
// patterns and whose "ignoreURLs" are URL patterns.
namespace korvel::fsurls {

// A larger ignore file is refused with the parse warning rather than read.
inline constexpr std::size_t kMaxKorvelIgnoreBytes = std::size_t{16} << 20;
// Deeper nesting makes the ignore file invalid (and keeps the reader's memory bounded).
inline constexpr int kMaxKorvelIgnoreDepth = 10000;

// The path of the nearest .korvelignore at or above root (lexically, so a relative root
// stops at the working directory), or "" when there is none.
std::string findKorvelConfig(std::string_view root, const DebugLog& debug);

// The gitignore-style lines of "ignorePaths" entries: each entry as written, at any depth, and
// for a name that is no file name with an extension, everything below it.
std::vector<std::string> IgnorePathLines(const std::vector<std::string>& entries);

// The ignore file as loaded: its path matcher and URL patterns, and the file they came from.
struct IgnoreConfig {
  std::optional<IgnoreMatcher> ign;  // none without "ignorePaths" entries
  UrlPatterns urlPatterns;
  std::string source;  // the file found, usable or not; "" when there is none
};

// Loads the nearest ignore file. An invalid one prints the warning line and has no effect.
// When that file is the one known came from, known is the result: the file is not read, nor
// warned about, a second time in one run.
IgnoreConfig LoadKorvelIgnore(std::string_view root, const DebugLog& debug,
                              const IgnoreConfig* known = nullptr);

}  // namespace korvel::fsurls
