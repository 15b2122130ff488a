// The .korvelignore loader and its URL patterns: a file that is valid JSON yields exactly its
// trimmed "ignoreURLs", and a URL is ignored exactly when a literal pattern occurs in it or a
// pattern with wildcards matches it whole in one of its two readings.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "fsurls/debug_log.h"
#include "fsurls/glob.h"
#include "fsurls/korvelignore.h"
#include "harness.h"

namespace korvel::fuzz {
namespace {

// The trimmed, non-empty "ignoreURLs" entries of a file that is plainly valid: an object
// with each of its two keys at most once in any case, holding lists of strings or null. None
// for anything the loader may judge otherwise.
std::optional<std::vector<std::string>> ExpectedPatterns(std::string_view file) {
  std::string buf;
  if (utf8::Valid(file, buf).data() != file.data()) return std::nullopt;
  int urlKeys = 0;
  int pathKeys = 0;
  const auto countKeys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& k) {
    if (depth == 1 && event == nlohmann::json::parse_event_t::key && k.is_string()) {
      urlKeys += text::EqualFold(k.get_ref<const std::string&>(), "ignoreURLs") ? 1 : 0;
      pathKeys += text::EqualFold(k.get_ref<const std::string&>(), "ignorePaths") ? 1 : 0;
    }
    return true;
  };
  const auto doc = nlohmann::json::parse(file, countKeys, false);
  if (!doc.is_object() || urlKeys > 1 || pathKeys > 1) return std::nullopt;
  std::vector<std::string> patterns;
  for (const auto& [key, value] : doc.items()) {
    const bool urls = text::EqualFold(key, "ignoreURLs");
    if (!urls && !text::EqualFold(key, "ignorePaths")) continue;
    if (!value.is_null() && !value.is_array()) return std::nullopt;
    for (const auto& entry : value) {
      if (!entry.is_string()) return std::nullopt;
      const std::string_view p = text::TrimSpace(entry.get_ref<const std::string&>());
      if (urls && !p.empty()) patterns.emplace_back(p);
    }
  }
  return patterns;
}

std::optional<bool> FullMatch(const Expected<std::string>& expression, std::string_view text) {
  if (!expression) return std::nullopt;
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 re("^(?:" + *expression + ")$", options);
  if (!re.ok()) return std::nullopt;
  return RE2::FullMatch(text, re);
}

// Whether one pattern ignores the URL, or none when one of its forms does not compile.
std::optional<bool> Ignores(std::string_view pattern, std::string_view url) {
  if (pattern.find_first_of("*?") == std::string_view::npos) {
    return url.find(pattern) != std::string_view::npos;
  }
  const std::string valid = utf8::Valid(url);
  auto wildcard = fsurls::wildcardToRegex(pattern);
  if (!wildcard) return std::nullopt;
  if (RE2::FullMatch(valid, **wildcard)) return true;
  // The glob reading: every "*" stands for "**".
  std::string globbed;
  for (const char c : utf8::Valid(pattern))
    globbed += c == '*' ? std::string("**") : std::string(1, c);
  const Expected<std::string> glob = fsurls::GlobToRegex(globbed);
  if (!glob) return false;  // a malformed glob leaves the wildcard reading alone
  return FullMatch(glob, valid);
}

void CheckUrl(const fsurls::UrlPatterns& patterns, std::string_view url) {
  bool want = false;
  for (const std::string& p : patterns.Texts()) {
    const std::optional<bool> one = Ignores(p, url);
    if (!one) return;
    want = want || *one;
  }
  Require(fsurls::isURLIgnored(url, patterns) == want,
          "URL patterns disagree with their patterns taken one by one", QuotedLater(url));
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  static const ScratchDir kDir;
  const auto [url, file] = SplitOnce(AsText(data, size), '\n');
  kDir.Write(".korvelignore", file);
  // Debug lines on, so that writing them meets the file's text too.
  static const korvel::fsurls::DebugLog kDebug([](std::string_view) {});
  const korvel::fsurls::IgnoreConfig loaded = korvel::fsurls::LoadKorvelIgnore(kDir.Path(), kDebug);
  if (const auto want = ExpectedPatterns(file)) {
    Require(loaded.urlPatterns.Texts() == *want, "loaded URL patterns differ from the file's",
            QuotedLater(file));
  }
  CheckUrl(loaded.urlPatterns, url);
  return 0;
}
