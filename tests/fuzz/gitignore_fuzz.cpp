// The gitignore rules of a fuzzed file against fuzzed paths: the matcher over all the rules
// answers as the plain rule-by-rule reading of the same rules, and, for short files, as the
// rules taken one at a time through the matcher itself, the last one that matches deciding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "fsurls/ignore_matcher.h"
#include "fsurls/ignore_oracle.h"
#include "harness.h"

namespace korvel::fuzz {
namespace {

// Enough lines to span several of the matcher's rule sets; only the first few are also
// compiled one by one, which costs two matchers a line.
constexpr std::size_t kMaxLines = 1200;
constexpr std::size_t kMaxLinesOneByOne = 48;
constexpr std::size_t kMaxPaths = 16;

// What one line says about a path: nothing, ignore it, or keep it. The line after "*",
// which matches every path, tells a negation that matches from a line that does not.
enum class Verdict { kNone, kIgnore, kKeep };

struct LineRule {
  fsurls::IgnoreMatcher alone;
  fsurls::IgnoreMatcher afterAll;

  explicit LineRule(const std::string& line) : alone({line}), afterAll({"*", line}) {}

  Verdict On(std::string_view path) const {
    if (alone.Match(path)) return Verdict::kIgnore;
    return afterAll.Match(path) ? Verdict::kNone : Verdict::kKeep;
  }
};

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  const auto [rules, pathText] = SplitOnce(AsText(data, size), '\0');
  std::vector<std::string> lines;
  for (const std::string_view piece : korvel::text::Split(rules, "\n")) {
    if (lines.size() == kMaxLines) break;
    lines.emplace_back(piece);
  }
  const korvel::fsurls::IgnoreMatcher all(lines);
  const korvel::fsurls::testing::RuleByRuleMatcher oracle(lines);
  std::vector<LineRule> each;
  if (lines.size() <= kMaxLinesOneByOne) {
    each.reserve(lines.size());
    for (const std::string& line : lines) each.emplace_back(line);
  }

  const korvel::fsurls::IgnoreMatcher everything({"*"});
  std::size_t tested = 0;
  for (const std::string_view path : korvel::text::Split(pathText, "\n")) {
    if (tested++ == kMaxPaths) break;
    Require(everything.Match(path), "\"*\" does not match a path", QuotedLater(path));
    Require(all.Match(path) == oracle.Match(path),
            "the matcher disagrees with the rule-by-rule reading", QuotedLater(path));
    if (lines.size() > kMaxLinesOneByOne) continue;
    bool want = false;
    for (const LineRule& rule : each) {
      const Verdict v = rule.On(path);
      if (v != Verdict::kNone) want = v == Verdict::kIgnore;
    }
    Require(all.Match(path) == want, "the rules together disagree with the rules one by one",
            QuotedLater(path));
  }
  return 0;
}
