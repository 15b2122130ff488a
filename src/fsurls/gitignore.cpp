#include "fsurls/gitignore.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/utf8.h"
#include "fsurls/glob.h"

namespace korvel::fsurls {
namespace {

struct Rule {
  std::unique_ptr<const RE2> re;
  bool negate = false;
};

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

RE2::Options RuleOptions() {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_dot_nl(true);  // names may hold newlines; "**" still spans them
  return options;
}

// The rule of one line, or none for a comment, a blank line or an invalid expression.
std::optional<Rule> CompileLine(std::string_view raw) {
  std::string_view line = raw;
  while (line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with('#')) return std::nullopt;  // before the trim: " #x" is a pattern
  while (line.starts_with(' ')) line.remove_prefix(1);
  while (line.ends_with(' ')) line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  Rule rule;
  if (line.starts_with('!')) {
    rule.negate = true;
    line.remove_prefix(1);
  }
  if (line.starts_with('#') || line.starts_with('!')) line.remove_prefix(1);
  auto re = std::make_unique<const RE2>(PatternExpression(std::string(line)), RuleOptions());
  if (!re->ok()) return std::nullopt;
  rule.re = std::move(re);
  return rule;
}

// Git itself ignores pattern files above this size; reading one counts as a failed read.
constexpr std::size_t kMaxPatternFileBytes = std::size_t{100} << 20;

// Appends every piece between newlines of a readable file, the last one included.
void AppendFile(const std::string& path, std::vector<std::string>& lines) {
  const auto content = files::ReadRegularFile(path, kMaxPatternFileBytes);
  if (!content || content->size() > kMaxPatternFileBytes) return;
  for (std::string_view piece : text::Split(*content, "\n")) lines.emplace_back(piece);
}

}  // namespace

struct IgnoreMatcher::Compiled {
  std::vector<Rule> rules;
  // All rules in one automaton; when it cannot be built or runs out of memory, the rules
  // are tried one by one.
  std::unique_ptr<RE2::Set> set;
};

IgnoreMatcher::IgnoreMatcher(const std::vector<std::string>& lines) {
  auto compiled = std::make_shared<Compiled>();
  for (const std::string& line : lines) {
    if (auto rule = CompileLine(line)) compiled->rules.push_back(std::move(*rule));
  }
  if (!compiled->rules.empty()) {
    RE2::Options options = RuleOptions();
    options.set_max_mem(std::int64_t{64} << 20);
    auto set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
    bool added = true;
    for (const Rule& rule : compiled->rules)
      added = added && set->Add(rule.re->pattern(), nullptr) >= 0;
    if (added && set->Compile()) compiled->set = std::move(set);
  }
  compiled_ = std::move(compiled);
}

bool IgnoreMatcher::Match(std::string_view path) const {
  if (!compiled_ || compiled_->rules.empty()) return false;  // moved from, or no rules
  const std::vector<Rule>& rules = compiled_->rules;
  std::string buf;
  const std::string_view text = utf8::Valid(path, buf);
  if (compiled_->set) {
    std::vector<int> hits;
    RE2::Set::ErrorInfo info{};
    if (compiled_->set->Match(text, &hits, &info)) {
      const auto last = static_cast<std::size_t>(*std::max_element(hits.begin(), hits.end()));
      return !rules[last].negate;
    }
    if (info.kind == RE2::Set::kNoError) return false;
  }
  for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
    if (RE2::PartialMatch(text, *it->re)) return !it->negate;
  }
  return false;
}

std::optional<IgnoreMatcher> LoadGitIgnore(std::string_view root, const DebugLog& debug) {
  const std::string gi = paths::Join(root, ".gitignore");
  const std::string ge = paths::Join(root, ".git/info/exclude");

  debug.Line("::debug:: Checking for .gitignore at: {}\n", gi);
  if (!files::PathExists(gi)) {
    debug.Line("::debug:: .gitignore not found at: {}\n", gi);
    return std::nullopt;
  }
  std::vector<std::string> lines;
  debug.Line("::debug:: Reading .gitignore from: {}\n", gi);
  AppendFile(gi, lines);

  debug.Line("::debug:: Checking for .git/info/exclude at: {}\n", ge);
  if (files::PathExists(ge)) {
    debug.Line("::debug:: Reading .git/info/exclude from: {}\n", ge);
    AppendFile(ge, lines);
  } else {
    debug.Line("::debug:: .git/info/exclude not found at: {}\n", ge);
  }

  if (lines.empty()) {
    debug.Line("::debug:: .gitignore or .git/info/exclude is empty\n");
    return std::nullopt;
  }
  debug.Line("::debug:: Compiling .gitignore and .git/info/exclude\n");
  return IgnoreMatcher(lines);
}

}  // namespace korvel::fsurls
