/*
 * Tables of inputs and results for path functions that work on the text alone, so none of these
 * paths has to exist.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

namespace korvel::paths {
namespace {

TEST(Clean, MatchesLexicalRules) {
  // In "a/../../b" the first ".." cancels "a"; the second has nothing to cancel and stays.
  // Directly under the root it is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {".", "."},      {"./", "."},      {"a/b/", "a/b"},       {"a//b", "a/b"},
      {"./a/./b", "a/b"}, {"a/../b", "b"}, {"../a", "../a"}, {"a/../../b", "../b"}, {"/..", "/"},
      {"/../a", "/a"},    {"//a//", "/a"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(Clean(in), want) << in;
}

TEST(Rel, RelativePathsAndFailures) {
  EXPECT_EQ(*Rel(".", "docs/a.md"), "docs/a.md");
  EXPECT_EQ(*Rel("docs", "docs/a.md"), "a.md");
  EXPECT_EQ(*Rel("docs/x", "docs/a.md"), "../a.md");
  EXPECT_EQ(*Rel("/srv", "/srv/site/a"), "site/a");
  EXPECT_EQ(*Rel("a", "a"), ".");
  // A rooted and a relative path have no common start, and the way back from "../x" would need the
  // current directory's name.
  EXPECT_FALSE(Rel("/srv", "docs").has_value());
  EXPECT_FALSE(Rel("../x", "y").has_value());
}

TEST(DirAndBase, SplitTheLastElement) {
  EXPECT_EQ(Dir("docs/sub"), "docs");
  EXPECT_EQ(Dir("name"), ".");
  EXPECT_EQ(Dir("/"), "/");
  EXPECT_EQ(Base("docs/a.md"), "a.md");
  EXPECT_EQ(Base("docs/"), "docs");
  EXPECT_EQ(Base(""), ".");
  EXPECT_EQ(Base("///"), "/");
}

}  // namespace
}  // namespace korvel::paths
