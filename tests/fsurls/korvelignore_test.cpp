/*
 * Checks how a .korvelignore file is found, decoded and turned into path and URL rules, and how
 * URLs are tested against those rules. LoadWith writes the file, loads it and returns the config
 * together with the captured warnings and debug lines, so a test can check the effect and the
 * messages of the same load. The search tests depend on the working directory and on files at
 * several levels. The URL and wildcard tests build their patterns directly and touch no files.
 */
#include "fsurls/korvelignore.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fsurls/collected_log.h"
#include "fsurls/ignore_fixture.h"

namespace korvel::fsurls {
namespace {

using korvel::testing::ScopedCwd;
using testing::CollectedLog;
using testing::StandardOutput;
using testing::TempDir;

// Loads the ignore file written with the content below a fresh directory.
struct Loaded {
  // ign has no value when the file is missing, is invalid or sets no ignorePaths; urlPatterns is
  // then still an object, just an empty one.
  IgnoreConfig ki;
  std::string out;    // standard output, where the warnings go
  std::string debug;  // the debug lines
  // The path as Write gave it, which the messages are expected to repeat exactly.
  std::string cfgPath;
};

Loaded LoadWith(const TempDir& dir, std::string_view content) {
  Loaded l;
  l.cfgPath = dir.Write(".korvelignore", content).string();
  CollectedLog debug;
  // The config is assigned inside the captured function, because StandardOutput returns only the
  // printed text.
  l.out = StandardOutput([&] { l.ki = LoadKorvelIgnore(dir.Str(), debug.Log()); });
  l.debug = debug.Take();
  return l;
}

TEST(LoadKorvelIgnoreTest, TrailingCommaIsRepaired) {
  TempDir dir;
  // There are two stray commas, one after the last array element and one after the last member;
  // both have to be repaired in one load.
  const Loaded l = LoadWith(dir, "{\n  \"ignorePaths\": [\"dist/\",\n  ],\n}\n");
  ASSERT_TRUE(l.ki.ign.has_value());
  EXPECT_TRUE(l.ki.ign->Match("dist/a.js"));
  EXPECT_TRUE(l.ki.ign->Match("web/dist/a.js"));
  EXPECT_TRUE(l.ki.urlPatterns.Empty());
  EXPECT_EQ(l.out, "");
  EXPECT_EQ(l.debug, "::debug:: Found .korvelignore at: " + l.cfgPath + "\n" +
                         "::debug:: Loaded .korvelignore\n"
                         "::debug:: IgnorePaths: [dist/]\n"
                         "::debug:: IgnoreURLs: []\n"
                         "::debug:: Compiled ignore patterns: [dist/ **/dist/ **/dist/**]\n"
                         "::debug:: Ignore matcher created successfully\n");
}

TEST(LoadKorvelIgnoreTest, InvalidFilesWarnAndHaveNoEffect) {
  // A million open brackets, far past the 10000 levels accepted, so a decoder that recursed once
  // per level could run out of stack.
  const std::string bomb(1'000'000, '[');
  const struct {
    std::string content;
    // Columns count from 1. {"ignorePaths": [ is 17 bytes long, so the missing rest is reported at
    // column 18. A type error names the key as ignoreURLs even where the file spells it
    // IGNOREURLS.
    std::string error;  // the start of the decoder's message
  } cases[] = {
      {"[]", "the top level is an array, not an object"},
      {"\"x\"", "the top level is a string, not an object"},
      {"{\"ignorePaths\": \"dist\"}", "ignorePaths: expected an array of strings, found string"},
      {"{\"ignorePaths\": {}}", "ignorePaths: expected an array of strings, found object"},
      {"{\"IGNOREURLS\": [\"a\", 1]}", "ignoreURLs[1]: expected a string, found number"},
      {"{\"ignorePaths\": [", "parse error at line 1, column 18: syntax error"},
      {"{\"a\": 1} {}", "parse error at line 1, column 10: syntax error"},
      {"// note\n{}", "parse error at line 1, column 1: syntax error"},
      {"   \n", "parse error at line 2, column 1: syntax error"},
      {"{\"ignorePaths\": [\"\xFF\"]}", "parse error at line 1, column 19: syntax error"},
      // A syntax error anywhere wins over a type error, and the first decoding's error
      // is the one reported when the repaired text fails too.
      {"{\"ignorePaths\": 1, \"x\": }", "parse error at line 1, column 25: syntax error"},
      {"{\"ignorePaths\": 1,}", "parse error at line 1, column 19: syntax error"},
      {bomb, "nesting deeper than 10000 levels"},
      {"{\"other\": " + bomb, "nesting deeper than 10000 levels"},
      {std::string(kMaxKorvelIgnoreBytes, ' ') + "{}", "the file is larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const Loaded l = LoadWith(dir, c.content);
    const std::string prefix = "::warning:: Failed to parse .korvelignore at " + l.cfgPath + ": ";
    // Some cases are a million bytes or longer, so a failure shows just the first 40.
    const std::string shown = c.content.substr(0, 40);
    EXPECT_TRUE(l.out.starts_with(prefix + c.error)) << shown << "\n" << l.out;
    EXPECT_TRUE(l.out.ends_with("\n")) << shown;
    EXPECT_EQ(l.out.find('\n'), l.out.size() - 1) << shown << ": one line only";
    // A file that fails to decode sets neither half of the config, even if the error concerns just
    // one key.
    EXPECT_FALSE(l.ki.ign.has_value()) << shown;
    EXPECT_TRUE(l.ki.urlPatterns.Empty()) << shown;
  }
}

TEST(LoadKorvelIgnoreTest, InvalidUtf8IsNamedInTheWarning) {
  TempDir dir;
  // C3 opens a two-byte UTF-8 sequence, and the closing quote after it cannot continue one.
  const Loaded l = LoadWith(dir, "{\"ignoreURLs\": [\"a\xC3\"]}");
  EXPECT_NE(l.out.find("ill-formed UTF-8"), std::string::npos) << l.out;
  EXPECT_TRUE(l.ki.urlPatterns.Empty());
}

TEST(LoadKorvelIgnoreTest, EmptyNullAndMissingFilesAreQuiet) {
  // A file of zero bytes is quiet, while one holding only spaces and a newline is a syntax error
  // in the table of invalid files. A top-level null counts like an empty object.
  for (const std::string content : {"", "null", " null\n", "{}", "{\"ignorePaths\": null}"}) {
    TempDir dir;
    const Loaded l = LoadWith(dir, content);
    EXPECT_EQ(l.out, "") << content;
    EXPECT_FALSE(l.ki.ign.has_value()) << content;
    EXPECT_TRUE(l.ki.urlPatterns.Empty()) << content;
  }
  TempDir none;
  const DebugLog debug;
  EXPECT_EQ(
      StandardOutput([&] { EXPECT_FALSE(LoadKorvelIgnore(none.Str(), debug).ign.has_value()); }),
      "");
}

TEST(LoadKorvelIgnoreTest, SpecialFileIsNotRead) {
  TempDir dir;
  // With no writer on the pipe, an ordinary open for reading would block. The load has to come
  // back without rules and, unlike for an invalid file, without a warning.
  ASSERT_EQ(::mkfifo((dir / ".korvelignore").c_str(), 0644), 0);
  const DebugLog debug;
  const std::string out = StandardOutput([&] {
    const IgnoreConfig ki = LoadKorvelIgnore(dir.Str(), debug);
    EXPECT_FALSE(ki.ign.has_value());
  });
  EXPECT_EQ(out, "");
}

TEST(LoadKorvelIgnoreTest, KeysFoldCaseAndLaterDuplicatesWin) {
  const struct {
    std::string content;
    // The list expected after the whole object is read: a later key with the same folded name
    // replaces the earlier list instead of adding to it, and a later null clears it. Keys inside
    // nested objects do not count.
    std::vector<std::string> urls;
    bool pathsIgnoreA;
  } cases[] = {
      {R"({"IGNOREPATHS": ["a.md"], "IgnoreUrls": ["x.test"]})", {"x.test"}, true},
      {"{\"ignorePath\xC5\xBF\": [\"a.md\"]}", {}, true},  // the long s folds to "s"
      {R"({"ignoreURLs": ["x"], "ignoreURLs": ["y", "z"]})", {"y", "z"}, false},
      {R"({"ignoreURLs": ["x"], "IGNOREURLS": null})", {}, false},
      {R"({"ignorePaths": ["a.md"], "ignorepaths": []})", {}, false},
      {R"({"other": {"deep": [1, {"ignorePaths": ["a.md"]}]}, "ignore": true})", {}, false},
      {R"({"ignoreURLs": ["  spaced  ", "", "   "]})", {"spaced"}, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const Loaded l = LoadWith(dir, c.content);
    EXPECT_EQ(l.out, "") << c.content;
    EXPECT_EQ(l.ki.urlPatterns.Texts(), c.urls) << c.content;
    // has_value is tested first because most of these files set no paths, and then there is no
    // matcher to dereference.
    EXPECT_EQ(l.ki.ign.has_value() && l.ki.ign->Match("docs/a.md"), c.pathsIgnoreA) << c.content;
  }
}

TEST(LoadKorvelIgnoreTest, ValidJsonBeyondTheReadersRangeIsRead) {
  // Numbers too large for a double are still numbers, and escaped lone surrogates stand for
  // U+FFFD; neither makes the file invalid.
  const struct {
    std::string content;
    std::vector<std::string> urls;
  } cases[] = {
      {R"({"other": 1e400, "ignoreURLs": ["x"]})", {"x"}},
      {R"({"other": [-1.5E+999, )" + std::string(400, '9') + R"(], "ignoreURLs": ["x"],})", {"x"}},
      {R"({"ignoreURLs": ["a\ud800b", "\udc00\ud800\ud800", "\ud83d\ude00", "\\ud800"]})",
       {"a\xEF\xBF\xBD"
        "b",
        "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\\ud800"}},
      {R"({"ignoreURL\u0073": ["1e400"]})", {"1e400"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const Loaded l = LoadWith(dir, c.content);
    EXPECT_EQ(l.out, "") << c.content;
    EXPECT_EQ(l.ki.urlPatterns.Texts(), c.urls) << c.content;
  }
  // Still a number where a string belongs, reported where it stands.
  TempDir dir;
  const Loaded l = LoadWith(dir, R"({"ignoreURLs": [1e400]})");
  EXPECT_EQ(l.out, "::warning:: Failed to parse .korvelignore at " + l.cfgPath +
                       ": ignoreURLs[0]: expected a string, found number\n");
}

TEST(LoadKorvelIgnoreTest, IgnorePathsAreNormalised) {
  TempDir dir;
  const Loaded l = LoadWith(dir, R"({"ignorePaths": [" node_modules/ ", "vendor", "docs/old.md",
      "*.log", "**/tmp", ".cache", "/build", "docs/old.md/", "", "  ", "a[b]", "!keep.log"]})");
  // This line shows the entries as the file has them, before trimming, so blank entries appear as
  // runs of spaces.
  EXPECT_NE(l.debug.find("::debug:: IgnorePaths: [ node_modules/  vendor docs/old.md *.log **/tmp "
                         ".cache /build docs/old.md/     a[b] !keep.log]\n"),
            std::string::npos)
      << l.debug;
  EXPECT_NE(l.debug.find("::debug:: Compiled ignore patterns: [node_modules/ **/node_modules/ "
                         "**/node_modules/** vendor **/vendor **/vendor/** docs/old.md "
                         "**/docs/old.md *.log **/*.log **/tmp .cache **/.cache /build **//build "
                         "**//build/** docs/old.md/ **/docs/old.md/ **/docs/old.md/** a[b] **/a[b] "
                         "!keep.log **/!keep.log]\n"),
            std::string::npos)
      << l.debug;
  ASSERT_TRUE(l.ki.ign.has_value());
  const IgnoreMatcher& m = *l.ki.ign;
  EXPECT_TRUE(m.Match("web/node_modules/x/y.js"));
  EXPECT_TRUE(m.Match("a/vendor/b.go"));
  EXPECT_TRUE(m.Match("x/docs/old.md"));
  EXPECT_TRUE(m.Match("logs/a.log"));
  EXPECT_TRUE(m.Match(".cache/x"));
  EXPECT_FALSE(m.Match("docs/new.md"));
  // Only the first form of "!keep.log" negates; the others name a literal "!keep.log".
  EXPECT_FALSE(m.Match("sub/keep.log"));
  EXPECT_TRUE(m.Match("sub/!keep.log"));
}

TEST(LoadKorvelIgnoreTest, BlankPathsGiveAMatcherOfNothing) {
  TempDir dir;
  const Loaded l = LoadWith(dir, R"({"ignorePaths": ["", " "]})");
  // Blank entries still produce a matcher, one without patterns, whereas a null or absent
  // ignorePaths produces none.
  ASSERT_TRUE(l.ki.ign.has_value());
  EXPECT_FALSE(l.ki.ign->Match("a.md"));
  EXPECT_NE(l.debug.find("::debug:: Compiled ignore patterns: []\n"), std::string::npos) << l.debug;
}

TEST(FindKorvelConfigTest, ClimbsLexically) {
  TempDir dir;
  dir.Write("work/docs/README.md", "");
  // A directory of that name must be passed over, so a search from docs/sub goes on to docs and
  // then to the working directory.
  std::filesystem::create_directories(dir / "work/docs/sub/.korvelignore");  // a directory
  dir.Write("work/.korvelignore", "{}");
  dir.Write(".korvelignore", "{}");  // above the working directory
  CollectedLog debug;
  {
    const ScopedCwd cwd(dir / "work");
    EXPECT_EQ(findKorvelConfig("docs/sub", debug.Log()), ".korvelignore");
    EXPECT_EQ(debug.Take(), "::debug:: Found .korvelignore at: .korvelignore\n");
    // The search may start at a file; it then climbs through the directories above it.
    EXPECT_EQ(findKorvelConfig("docs/README.md", debug.Log()), ".korvelignore");
    dir.Write("work/docs/.korvelignore", "{}");
    // The nearest file wins as soon as docs has its own.
    EXPECT_EQ(findKorvelConfig("docs/README.md", debug.Log()), "docs/.korvelignore");
    EXPECT_EQ(findKorvelConfig("./docs/sub/", debug.Log()), "docs/.korvelignore");
    // Drops the lines of the last three searches, so the next comparison starts from an empty log.
    debug.Take();
  }

  // From a relative root the search stops at the working directory; from an absolute root
  // it goes on upward.
  const ScopedCwd cwd(dir / "work/docs/sub");
  // With both files removed, only the topmost .korvelignore remains, above the working directory,
  // besides the directory of that name in sub.
  std::filesystem::remove(dir / "work/docs/.korvelignore");
  std::filesystem::remove(dir / "work/.korvelignore");
  // x does not exist; the climb works on the text of the path, so that is no error.
  EXPECT_EQ(findKorvelConfig("x", debug.Log()), "");
  EXPECT_EQ(debug.Take(), "::debug:: No .korvelignore file found starting from: x\n");
  // The absolute path climbs from sub through docs and work to the file at the top, and the result
  // is absolute too.
  EXPECT_EQ(findKorvelConfig(dir / "work/docs/sub", debug.Log()), dir / ".korvelignore");
  EXPECT_EQ(debug.Take(), "::debug:: Found .korvelignore at: " + (dir / ".korvelignore") + "\n");
}

TEST(IsURLIgnoredTest, Patterns) {
  const struct {
    std::vector<std::string> patterns;
    std::string url;
    bool ignored;
  } cases[] = {
      // Plain text: a byte-wise, case-sensitive substring.
      {{"example.com"}, "https://myexample.com.test/", true},
      {{"example.com"}, "https://example.com.evil.test/", true},
      {{"example.com"}, "https://EXAMPLE.com/", false},
      {{"https://example.com/[ab]x"}, "https://example.com/[ab]x/y", true},
      // Wildcards match the whole URL.
      {{"*.example.com"}, "https://a.example.com", true},
      {{"*.example.com"}, "https://a.example.com/", false},
      {{"*.example.com"}, "https://a.example.com/x", false},
      {{"*.example.com*"}, "https://a.example.com/x", true},
      {{"https://example.com/docs/*"}, "https://example.com/docs/a/b", true},
      {{"https://example.com/docs/*"}, "https://example.com/docs", true},
      {{"https://example.com/docs/*"}, "https://example.com/doc", false},
      // Glob components that match nothing take the slash next to them along.
      {{"https://h.test/*/y/*/z"}, "https://h.test/y/z", true},
      {{"*/y"}, "y", true},
      {{"https://h.test//*"}, "https://h.test/", true},
      {{"https://example.com/?"}, "https://example.com/a", true},
      {{"https://example.com/?"}, "https://example.com/ab", false},
      {{"https://example.com/?"}, "https://example.com/\xC3\xA9", true},
      {{"https://a.b/c.d*"}, "https://a.b/cxd", false},
      {{"*://*.internal.example.com/*"}, "https://a.internal.example.com", true},
      {{"*://*.internal.example.com/*"}, "http://x.internal.example.com/p/q", true},
      {{"*://*.internal.example.com/*"}, "https://internal.example.com.evil.test/", false},
      // Glob meaning of classes and alternatives, and the literal wildcard reading.
      {{"https://example.com/[ab]*"}, "https://example.com/bz", true},
      {{"https://example.com/[ab]*"}, "https://example.com/[ab]z", true},
      {{"https://example.com/[ab]*"}, "https://example.com/cz", false},
      {{"https://{a,b}.test/*"}, "https://b.test/x", true},
      {{"https://example.com/[*"}, "https://example.com/[x", true},  // malformed glob
      // Blank patterns are skipped; patterns are trimmed.
      {{"", "   "}, "https://a.test/", false},
      {{"  *.test  "}, "https://a.test", true},
      {{"x.invalid", "*.test"}, "https://a.test", true},
      {{}, "https://a.test", false},
      {{"https://example.com/*"}, "https://example.com/\xFF", true},
  };
  for (const auto& c : cases) {
    const UrlPatterns patterns(c.patterns);
    EXPECT_EQ(isURLIgnored(c.url, patterns), c.ignored)
        << (c.patterns.empty() ? "" : c.patterns[0]) << " on " << c.url;
  }
  // Default-built patterns are empty and ignore no URL.
  EXPECT_FALSE(isURLIgnored("https://a.test", UrlPatterns()));
}

TEST(IsURLIgnoredTest, ManyPatternsStillMatch) {
  std::vector<std::string> patterns;
  for (int i = 0; i < 2000; ++i) patterns.push_back("https://host" + std::to_string(i) + ".test/*");
  patterns.push_back(std::string(200'000, '*') + "needle*");
  const UrlPatterns p(patterns);
  EXPECT_TRUE(isURLIgnored("https://host1999.test/a/b", p));
  EXPECT_TRUE(isURLIgnored("https://x.test/needle", p));
  // The loop ends at host1999, so host2000 is the first number without a pattern; host200 must not
  // match it either, as its pattern continues with a dot.
  EXPECT_FALSE(isURLIgnored("https://host2000.test/a", p));
}

TEST(WildcardToRegexTest, LiteralExceptStarAndQuestionMark) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"a.b*", "a.bxyz", true},       {"a.b*", "axbz", false}, {"a?c", "a/c", true},
      {"(a)+|b", "(a)+|b", true},     {"a*", "xa", false},     {"a*", "a\nb", false},
      {"$^{}[]\\", "$^{}[]\\", true},
  };
  for (const auto& c : cases) {
    auto re = wildcardToRegex(c.pattern);
    ASSERT_TRUE(re.has_value()) << c.pattern;
    // PartialMatch accepts a match anywhere in the text, so a* failing on xa shows that the
    // expression carries its own anchors. The first star on re opens the result, the second the
    // pointer it holds.
    EXPECT_EQ(RE2::PartialMatch(c.text, **re), c.match) << c.pattern << " on " << c.text;
  }
}

}  // namespace
}  // namespace korvel::fsurls
