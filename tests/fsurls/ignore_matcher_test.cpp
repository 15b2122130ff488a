#include "fsurls/ignore_matcher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fsurls/ignore_oracle.h"

namespace korvel::fsurls {
namespace {

struct MatchCase {
  std::vector<std::string> lines;
  std::string path;
  bool ignored;
};

TEST(IgnoreMatcherTest, Rules) {
  const std::vector<std::string> buildLog = {"build/", "*.log", "!keep.log"};
  const MatchCase cases[] = {
      // A trailing "/" matches only below the name; the last matching rule decides.
      {buildLog, "build/a.md", true},
      {buildLog, "docs/build/a.md", true},
      {buildLog, "build", false},
      {buildLog, "x.log", true},
      {buildLog, "logs/x.log", true},
      {buildLog, "keep.log", false},
      {{"!x.md", "*.md"}, "x.md", true},
      // Anchoring by a leading "/", and by a "/" followed later by "*.".
      {{"/vendor"}, "vendor/x.md", true},
      {{"/vendor"}, "lib/vendor/x.md", false},
      {{"/vendor"}, "/vendor/x.md", true},
      {{"vendor"}, "lib/vendor/x.md", true},
      {{"vendor"}, "vendor", true},
      {{"vendor"}, "vendors", false},
      {{"docs/*.md"}, "docs/a.md", true},
      {{"docs/*.md"}, "site/docs/a.md", false},
      {{"docs/a.md"}, "site/docs/a.md", true},
      {{"a+/*.md"}, "x/aa/b.md", true},  // "+/" does not anchor; "+" keeps its meaning
      {{"*.md"}, "docs/a.md", true},
      // "*" stays in a component; "**" forms span components.
      {{"a*.md"}, "abc.md", true},
      {{"a*.md"}, "a/b.md", false},
      {{"**/foo"}, "foo", true},
      {{"**/foo"}, "a/b/foo/x", true},
      {{"a/**/b"}, "a/b", true},
      {{"a/**/b"}, "a/x/y/b", true},
      {{"a/**"}, "a", true},
      {{"a/**"}, "a/x/y", true},
      {{"/**/c"}, "a/b/c", true},
      {{"\\*.md"}, "*.md", true},
      {{"\\*.md"}, "x.md", false},
      // "." and "?" are literal; classes keep their meaning.
      {{"a.md"}, "axmd", false},
      {{"a?.md"}, "a?.md", true},
      {{"a?.md"}, "ab.md", false},
      {{"[abc].md"}, "b.md", true},
      {{"[abc].md"}, "d.md", false},
      // Comments are tested before the trim; then one "#" or "!" after the negation goes.
      {{"#x.md"}, "#x.md", false},
      {{"#x.md"}, "x.md", false},
      {{" #x.md"}, "x.md", true},
      {{"*.md", "!!x.md"}, "x.md", false},
      {{"*.md", "!!x.md"}, "y.md", true},
      {{"!!x.md"}, "!x.md", false},
      // Carriage returns and surrounding spaces; blank lines and invalid expressions drop.
      {{"*.log\r\r"}, "x.log", true},
      {{"  *.log  "}, "x.log", true},
      {{"", "   ", "a(b", "*.md"}, "x.md", true},
      {{"a(b"}, "a(b", false},
      // Names with newlines or invalid UTF-8 are ordinary components.
      {{"*.log"}, "a\nb/c.log", true},
      {{"**/x"}, "a\nb/x", true},
      {{"*.log"}, "\xFF/x\xFE.log", true},
      {{}, "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IgnoreMatcher(c.lines).Match(c.path), c.ignored)
        << "lines[0] \"" << (c.lines.empty() ? "" : c.lines[0]) << "\" path " << c.path;
  }
}

TEST(IgnoreMatcherTest, ManyRulesKeepTheirOrder) {
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) lines.push_back("dir" + std::to_string(i) + "/");
  lines.push_back("!dir7/keep.md");
  const IgnoreMatcher m(lines);
  EXPECT_TRUE(m.Match("dir2999/x"));
  EXPECT_TRUE(m.Match("a/dir0/x"));
  EXPECT_FALSE(m.Match("dir3000/x"));
  EXPECT_FALSE(m.Match("dir7/keep.md"));
  EXPECT_TRUE(m.Match("dir7/other.md"));
}

TEST(IgnoreMatcherTest, HugeAndDeeplyNestedLinesDoNotCrash) {
  const IgnoreMatcher m({std::string(1'000'000, '('),
                         std::string(100'000, '(') + "a" + std::string(100'000, ')'),
                         std::string(100'000, '*') + ".md", "x.md"});
  EXPECT_TRUE(m.Match("x.md"));
}

// Random rule sets and paths from pieces that reach every form of rule: literal names, name
// starts and ends, anchors, "**" forms, classes, escapes, invalid UTF-8, and more rules than
// one automaton takes.
TEST(IgnoreMatcherTest, AgreesWithTheRuleByRuleReading) {
  static const std::string kRulePieces[] = {
      "a",    "b", "ab",  ".",  "*",        "**",   "/",
      "/",    "?", "!",   "#",  " ",        "\\",   "\\*",
      "[ab]", "+", "c.d", "\r", "\xC3\xA9", "\xFF", "(",
      "{",    "|", "$",   "^",  "_",        "x\\_", std::string(1, '\0')};
  static const char* const kNames[] = {"a",  "b",        "ab",   "a.b", "c.d", "*", "?",  "!a",
                                       "#x", "\xC3\xA9", "\xFF", "",    "x y", "+", "ba", "abc.d"};
  std::mt19937 random(20261224);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> lines;
    const std::size_t count = round % 10 == 0 ? 700 : 1 + pick(12);
    for (std::size_t i = 0; i < count; ++i) {
      std::string line;
      if (pick(2) == 0) {
        for (std::size_t k = 1 + pick(5); k-- > 0;)
          line += kRulePieces[pick(std::size(kRulePieces))];
      } else {
        // A name in one of the forms a rule file writes, so that each form meets the paths.
        static const char* const kForms[] = {"{}",    "*{}",  "{}*",     "/{}",   "{}/",
                                             "*{}/",  "{}*/", "**/{}",   "{}/**", "/{}/",
                                             "{}/{}", "!{}",  "**/{}/**"};
        line = fmt::format(fmt::runtime(kForms[pick(std::size(kForms))]),
                           kNames[pick(std::size(kNames))], kNames[pick(std::size(kNames))]);
      }
      lines.push_back(line);
    }
    const IgnoreMatcher matcher(lines);
    const testing::RuleByRuleMatcher oracle(lines);
    for (int p = 0; p < 60; ++p) {
      std::string path = pick(6) == 0 ? "/" : "";
      for (std::size_t k = 1 + pick(4); k-- > 0;) {
        path += kNames[pick(std::size(kNames))];
        if (k > 0) path += '/';
      }
      if (pick(8) == 0) path += '/';
      ASSERT_EQ(matcher.Match(path), oracle.Match(path)) << "path " << path << " rules:\n"
                                                         << ::testing::PrintToString(lines);
    }
  }
}

}  // namespace
}  // namespace korvel::fsurls
