#include "fsurls/ignore_rule.h"

#include <utility>

namespace korvel::fsurls {
namespace {

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find(from, start)) != std::string::npos; start = at + from.size()) {
    out.append(s, start, at - start);
    out.append(to);
  }
  if (start == 0) return;
  out.append(s, start);
  s = std::move(out);
}

// A pattern with a "/" that follows a character other than "/" and "+", and is followed
// later by "*.", as in "docs/*.md", is anchored to the start of the tested path.
bool AnchorsImplicitly(std::string_view p) {
  for (std::size_t k = 1; k < p.size(); ++k) {
    if (p[k] == '/' && p[k - 1] != '/' && p[k - 1] != '+') {
      return p.find("*.", k + 1) != std::string_view::npos;
    }
  }
  return false;
}

// Placeholder for a "*" that must survive the replacement of the pattern's own stars.
constexpr std::string_view kMagicStar = "#$~";

// The expression of one pattern (after the "!" and "#" handling). Stars become "[^/]*" and
// "**" forms their component wildcards; "." and "?" are literal; every other character keeps
// its meaning in the expression.
std::string PatternExpression(std::string p) {
  if (AnchorsImplicitly(p) && p[0] != '/') p.insert(0, "/");
  ReplaceAll(p, ".", "\\.");
  if (p.starts_with("/**/")) p.erase(0, 1);
  const std::string any = "." + std::string(kMagicStar);
  ReplaceAll(p, "/**/", "(/|/.+/)");
  ReplaceAll(p, "**/", "(|" + any + "/)");
  ReplaceAll(p, "/**", "(|/" + any + ")");
  ReplaceAll(p, "\\*", "\\" + std::string(kMagicStar));
  ReplaceAll(p, "*", "([^/]*)");
  ReplaceAll(p, "?", "\\?");
  ReplaceAll(p, kMagicStar, "*");
  // The name itself and everything below it; after a trailing "/" only what is below.
  std::string expr = p + (p.ends_with('/') ? "(|.*)$" : "(|/.*)$");
  return expr.starts_with('/') ? "^(|/)" + expr.substr(1) : "^(|.*/)" + expr;
}

}  // namespace

RE2::Options IgnoreRuleOptions() {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_dot_nl(true);  // names may hold newlines; "**" still spans them
  return options;
}

std::optional<IgnoreRule> ParseIgnoreLine(std::string_view raw) {
  std::string_view line = raw;
  while (line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with('#')) return std::nullopt;  // before the trim: " #x" is a pattern
  while (line.starts_with(' ')) line.remove_prefix(1);
  while (line.ends_with(' ')) line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  IgnoreRule rule;
  if (line.starts_with('!')) {
    rule.negate = true;
    line.remove_prefix(1);
  }
  if (line.starts_with('#') || line.starts_with('!')) line.remove_prefix(1);
  rule.expression = PatternExpression(std::string(line));
  return rule;
}

}  // namespace korvel::fsurls
