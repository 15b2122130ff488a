#include "fsurls/url_patterns.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <optional>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "fsurls/glob.h"

namespace korvel::fsurls {
namespace {

bool IsWildcard(std::string_view p) {
  return p.find_first_of("*?") != std::string_view::npos;
}

// The wildcard pattern as an unanchored expression.
std::string WildcardExpression(std::string_view pattern) {
  std::string buf;
  const std::string_view p = utf8::Valid(pattern, buf);
  std::string out;
  for (const char c : p) {
    if (c == '*') {
      out += ".*";
    } else if (c == '?') {
      out += '.';
    } else if (std::string_view("\\.+()|[]{}^$").find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
    } else {
      out += c;
    }
  }
  return out;
}

RE2::Options QuietOptions() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

// A wildcard pattern: its glob and its wildcard form as one whole-URL expression, and the
// literal text that any URL it matches must hold, tested first because it is far cheaper.
// The glob form's "/**" and "**/" may match nothing, so the literals give up the slashes
// next to a wildcard; with the glob's own syntax ("[", "{", "\\") there are none.
struct Wildcard {
  std::string prefix;
  std::string suffix;
  std::string middle;  // the longest text between two wildcards
  std::unique_ptr<const RE2> re;

  bool Match(std::string_view url) const {
    return url.starts_with(prefix) && url.ends_with(suffix) &&
           url.find(middle) != std::string_view::npos && RE2::FullMatch(url, *re);
  }
};

std::string_view TrimSlashes(std::string_view s, bool front, bool back) {
  while (front && s.starts_with('/')) s.remove_prefix(1);
  while (back && s.ends_with('/')) s.remove_suffix(1);
  return s;
}

void SetLiterals(std::string_view p, Wildcard& w) {
  if (p.find_first_of("[]{}\\") != std::string_view::npos) return;
  const std::size_t first = p.find_first_of("*?");
  const std::size_t last = p.find_last_of("*?");
  w.prefix = TrimSlashes(p.substr(0, first), false, true);
  w.suffix = TrimSlashes(p.substr(last + 1), true, false);
  for (std::size_t at = first; at < last;) {
    const std::size_t next = p.find_first_of("*?", at + 1);
    const std::string_view run = TrimSlashes(p.substr(at + 1, next - at - 1), true, true);
    if (run.size() > w.middle.size()) w.middle = run;
    at = next;
  }
}

// The wildcard of a pattern holding "*" or "?", or none when neither form compiles.
std::optional<Wildcard> CompileWildcard(std::string_view pattern) {
  std::string buf;
  const std::string_view p = utf8::Valid(pattern, buf);
  std::string globbed(p);
  for (std::size_t at = 0; (at = globbed.find('*', at)) != std::string::npos; at += 2) {
    globbed.insert(at, "*");
  }
  std::string expression = "(?:" + WildcardExpression(p) + ")";
  if (auto glob = GlobToRegex(globbed)) expression += "|(?:" + *glob + ")";
  Wildcard w;
  w.re = std::make_unique<const RE2>(expression, QuietOptions());
  if (!w.re->ok()) return std::nullopt;
  SetLiterals(p, w);
  return w;
}

}  // namespace

struct UrlPatterns::Compiled {
  std::vector<std::string> substrings;
  std::vector<Wildcard> wildcards;
};

UrlPatterns::UrlPatterns(std::vector<std::string> patterns) : texts_(std::move(patterns)) {
  auto compiled = std::make_shared<Compiled>();
  for (const std::string& text : texts_) {
    const std::string_view p = text::TrimSpace(text);
    if (p.empty()) continue;
    if (!IsWildcard(p)) {
      compiled->substrings.emplace_back(p);
    } else if (auto w = CompileWildcard(p)) {
      compiled->wildcards.push_back(std::move(*w));
    }
  }
  compiled_ = std::move(compiled);
}

bool isURLIgnored(std::string_view url, const UrlPatterns& patterns) {
  const auto* compiled = patterns.compiled_.get();
  if (compiled == nullptr) return false;
  for (const std::string& s : compiled->substrings) {
    if (url.find(s) != std::string_view::npos) return true;
  }
  if (compiled->wildcards.empty()) return false;
  std::string buf;
  const std::string_view text = utf8::Valid(url, buf);
  for (const Wildcard& w : compiled->wildcards) {
    if (w.Match(text)) return true;
  }
  return false;
}

Expected<std::unique_ptr<const RE2>> wildcardToRegex(std::string_view pattern) {
  auto re = std::make_unique<const RE2>("^" + WildcardExpression(pattern) + "$", QuietOptions());
  if (!re->ok()) return Fail(re->error());
  return re;
}

}  // namespace korvel::fsurls
