#include "fsurls/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel::fsurls {
namespace {

struct GlobCase {
  const char* pattern;
  std::string path;
  bool match;
};

TEST(GlobTest, MatchesWholePaths) {
  const GlobCase cases[] = {
      // "*" and "?" stay inside one component.
      {"*.md", "README.md", true},
      {"*.md", "docs/a.md", false},
      {"*.md", ".md", true},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a?c", "ac", false},
      {"docs/*", "docs/a.md", true},
      {"docs/*", "docs/sub/a.md", false},
      // "**" as a whole component: zero or more components.
      {"**/*.md", "README.md", true},
      {"**/*.md", "a/b/c.md", true},
      {"**/*", "x", true},
      {"**/*", "a/b/c", true},
      {"docs/**", "docs", true},
      {"docs/**", "docs/a/b.md", true},
      {"docs/**", "docsx/a", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"**", "a/b/c", true},
      {"**", "", true},
      // Elsewhere "**" acts as "*".
      {"a**", "abc", true},
      {"a**", "ab/c", false},
      {"**.md", "x/a.md", false},
      {"x/**b", "x/ab", true},
      {"x/**b", "x/a/b", false},
      // A run of three or more stars is no "**" component either.
      {"a/***", "a/b", true},
      {"a/***", "a/b/c", false},
      {"a/***/b", "a/x/y/b", false},
      {"****/x", "a/b/x", false},
      // Classes: never "/", negation with "!" or "^", ranges, escapes inside.
      {"[abc].md", "b.md", true},
      {"[abc].md", "d.md", false},
      {"[a-c]x", "bx", true},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "bx", false},
      {"[^a-c]x", "dx", true},
      {"a[!x]b", "a/b", false},
      {"a[.-0]b", "a/b", false},
      {"a[.-0]b", "a0b", true},
      {"[\\]]", "]", true},
      {"[\\-]", "-", true},
      {"[z-a]", "m", false},
      // A "-" that cannot form a range is a member: first, last, or after a range.
      {"[-a]x", "-x", true},
      {"[a-]x", "-x", true},
      {"[!-]x", "-x", false},
      {"[a-z0-9_-]*.md", "my-notes.md", true},
      {"[a-c-e]", "-", true},
      {"[a-c-e]", "d", false},
      // Alternatives, nested and empty, possibly across components.
      {"*.{md,html}", "a.html", true},
      {"*.{md,html}", "a.txt", false},
      {"{a,b{c,d}}", "bd", true},
      {"x{,y}", "x", true},
      {"{docs/**,*.md}", "docs/a/b", true},
      {"{docs/**,*.md}", "docs", true},
      // Escapes and literal characters.
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\?", "a?", true},
      {"a.b", "axb", false},
      {"(a)+", "(a)+", true},
      {"a$", "a$", true},
      {"}", "}", true},
      {"a,b", "a,b", true},
      // Code points, and bytes of invalid UTF-8 as one character each.
      {"?.md", "\xC3\xA9.md", true},
      {"??.md", "\xC3\xA9.md", false},
      {"[\xC3\xA9]", "\xC3\xA9", true},
      {"?.md", "\xFF.md", true},
      {"*.md", "a\xFF\xFE/b.md", false},
      {"**/*.md", "a\xFF\xFE/b.md", true},
      // Newlines are ordinary characters.
      {"a*b", "a\nb", true},
      {"**/x", "a\nb/x", true},
  };
  for (const auto& c : cases) {
    auto got = GlobMatch(c.pattern, c.path);
    ASSERT_TRUE(got.has_value()) << c.pattern << ": " << got.error().message;
    EXPECT_EQ(*got, c.match) << "pattern " << c.pattern << " path " << c.path;
  }
}

TEST(GlobTest, MalformedPatternsAreErrors) {
  const char* malformed[] = {"[abc", "[", "[]",     "[!]", "[]a]", "a\\",
                             "{a,b", "{", "{a,{b}", "[\\", "[a-"};
  for (const char* p : malformed) {
    EXPECT_FALSE(GlobMatch(p, "a").has_value()) << p;
    EXPECT_FALSE(Glob::Compile(p).has_value()) << p;
  }
}

TEST(GlobTest, DeepAlternativesAreRefusedNotFatal) {
  const std::string deep = std::string(100000, '{') + std::string(100000, '}');
  EXPECT_FALSE(GlobMatch(deep, "").has_value());
}

TEST(GlobTest, CompiledGlobIsReusable) {
  auto glob = Glob::Compile("**/*.md");
  ASSERT_TRUE(glob.has_value());
  const Glob copy = *glob;
  EXPECT_TRUE(copy.Match("a.md"));
  EXPECT_FALSE(copy.Match("a.txt"));
  EXPECT_TRUE(glob->Match("x/y.md"));
}

}  // namespace
}  // namespace korvel::fsurls
