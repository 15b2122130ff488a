/*
 * Checks which git ignore rule decides for a path, how the rule files are loaded, and what the
 * loader and the directory walk log about it. Decides turns the answer of GitIgnoreFile::Match
 * into "line:text", so one string comparison covers both the rule and its line number. The loading
 * tests fill a temporary directory, call LoadGitIgnore and compare the result and the debug lines.
 * Tests that load "." must enter the directory first, and the paths they expect are then relative.
 * The last test passes loaded rules to the walk and checks the files reported together with the
 * log.
 */
#include "fsurls/gitignore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fsurls/collect.h"
#include "fsurls/collected_log.h"
#include "fsurls/git_ignore_file.h"
#include "fsurls/ignore_fixture.h"

namespace korvel::fsurls {
namespace {

using korvel::testing::ScopedCwd;
using testing::CollectedLog;
using testing::StandardOutput;
using testing::TempDir;

// "<line>:<rule>" of the rule that decides, "" for none.
std::string Decides(const GitIgnoreFile& file, std::string_view path, bool isDir) {
  // The answer is copied into a string, so it outlives the temporary GitIgnoreFile that the table
  // test passes in.
  const GitRule* rule = file.Match(path, isDir);
  return rule == nullptr ? "" : std::to_string(rule->line) + ":" + rule->text;
}

TEST(GitIgnoreFileTest, LinesAndTheRuleThatDecides) {
  struct Case {
    // A std::string and not a C string, because one case holds a NUL byte in the middle; that case
    // is built with an explicit length of 6 to keep the bytes after it.
    std::string content;
    std::string path;
    bool isDir;
    // The text keeps the leading "!", so a negated rule that decides can be told from no rule
    // matching at all.
    std::string decides;
  };
  const Case cases[] = {
      // Lines count from 1 with comments and blank lines; the last matching rule decides.
      {"# c\n\n*.md\n!keep.md\n", "keep.md", false, "4:!keep.md"},
      {"# c\n\n*.md\n!keep.md\n", "d/x.md", false, "3:*.md"},
      {"*.md\n!keep.md\nkeep.md", "keep.md", false, "3:keep.md"},
      // A directory rule is for directories only.
      {"build/\n", "build", true, "1:build/"},
      {"build/\n", "build", false, ""},
      {"build/\n", "a/build", true, "1:build/"},
      // Trailing spaces go with the line shown, escaped ones stay.
      {"x.md  \n", "x.md", false, "1:x.md"},
      {"x\\ \n", "x ", false, "1:x\\ "},
      // Every table and automaton, for any path and for directories only.
      {"a*\n*.b\n/c/d\n**/e\n**/f/**\n[g]h\ni/*/j\n", "i/x/j", true, "7:i/*/j"},
      {"a*/\n*.b/\nc/d/\n**/e/\n**/f/**/\n[g]h/\ni/*/j/\n", "f/x", true, "5:**/f/**/"},
      {"a*/\n*.b/\nc/d/\n**/e/\n**/f/**/\n[g]h/\ni/*/j/\n", "f/x", false, ""},
      {"a*/\n*.b/\nc/d/\n**/e/\n**/f/**/\n[g]h/\ni/*/j/\n", "gh", true, "6:[g]h/"},
      // A line ends at a NUL byte.
      {std::string("x.md\0y", 6) + "\n", "x.md", false, "1:x.md"},
  };
  for (const Case& c : cases) {
    // PrintToString shows line breaks and the NUL byte as escapes, which keeps a failing case
    // readable.
    EXPECT_EQ(Decides(GitIgnoreFile(".gitignore", c.content), c.path, c.isDir), c.decides)
        << ::testing::PrintToString(c.content) << " " << c.path;
  }
}

TEST(GitIgnoreFileTest, ManyRulesKeepTheirOrder) {
  std::string content;
  for (int i = 0; i < 3000; ++i) content += "dir" + std::to_string(i) + "[0-9]/\n";
  content += "!dir70/\n";
  const GitIgnoreFile file(".gitignore", content);
  EXPECT_EQ(Decides(file, "a/dir29995", true), "3000:dir2999[0-9]/");
  EXPECT_EQ(Decides(file, "dir70", true), "3001:!dir70/");
  EXPECT_EQ(Decides(file, "dir71", true), "8:dir7[0-9]/");
  EXPECT_EQ(Decides(file, "dir71", false), "");
}

TEST(LoadGitIgnoreTest, NeitherFileMeansNone) {
  TempDir dir;
  CollectedLog debug;
  // Declared after dir, so it is destroyed first, while the directory object still exists.
  const ScopedCwd cwd(dir.Path());
  EXPECT_FALSE(LoadGitIgnore(".", debug.Log()).has_value());
  // With neither file present the log stops here: nothing is said about the exclude file, and no
  // compiling is announced.
  EXPECT_EQ(debug.Take(),
            "::debug:: Checking for .gitignore at: .gitignore\n"
            "::debug:: .gitignore not found at: .gitignore\n");
}

TEST(LoadGitIgnoreTest, TheExcludeFileCountsWithoutAGitignore) {
  TempDir dir;
  dir.Write(".git/info/exclude", "*.md\n");
  CollectedLog debug;
  const ScopedCwd cwd(dir.Path());
  const std::optional<GitIgnore> rules = LoadGitIgnore(".", debug.Log());
  ASSERT_TRUE(rules.has_value());
  EXPECT_FALSE(rules->gitignore.has_value());
  EXPECT_EQ(Decides(*rules->exclude, "a.md", false), "1:*.md");
  // The exclude file is announced with "Reading" straight away here; the "Checking" line for it
  // appears only when a .gitignore was found, as the next test shows.
  EXPECT_EQ(debug.Take(),
            "::debug:: Checking for .gitignore at: .gitignore\n"
            "::debug:: .gitignore not found at: .gitignore\n"
            "::debug:: Reading .git/info/exclude from: .git/info/exclude\n"
            "::debug:: Compiling .gitignore and .git/info/exclude\n");
}

TEST(LoadGitIgnoreTest, GitignoreWithoutExclude) {
  TempDir dir;
  dir.Write(".gitignore", "build/\n*.log\n!keep.log\n");
  CollectedLog debug;
  // The slash added to the directory must not survive: base and the logged paths are compared with
  // the plain form.
  const std::optional<GitIgnore> rules = LoadGitIgnore(dir.Str() + "/", debug.Log());
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ(rules->base, dir.Str());
  EXPECT_EQ(Decides(*rules->gitignore, "build", true), "1:build/");
  EXPECT_EQ(Decides(*rules->gitignore, "keep.log", false), "3:!keep.log");
  EXPECT_FALSE(rules->exclude.has_value());
  const std::string gi = dir / ".gitignore";
  const std::string ge = dir / ".git/info/exclude";
  EXPECT_EQ(rules->gitignore->Source(), gi);
  EXPECT_EQ(debug.Take(), "::debug:: Checking for .gitignore at: " + gi + "\n" +
                              "::debug:: Reading .gitignore from: " + gi + "\n" +
                              "::debug:: Checking for .git/info/exclude at: " + ge + "\n" +
                              "::debug:: .git/info/exclude not found at: " + ge + "\n" +
                              "::debug:: Compiling .gitignore and .git/info/exclude\n");
}

TEST(LoadGitIgnoreTest, EmptyGitignoreIgnoresNothing) {
  TempDir dir;
  dir.Write(".gitignore", "");
  const auto rules = LoadGitIgnore(dir.Str(), DebugLog());
  // An empty file still counts as present, so the result has a value and its gitignore can be
  // dereferenced, unlike with a missing file.
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ(Decides(*rules->gitignore, "a.md", false), "");
}

TEST(LoadGitIgnoreTest, UnreadableSpecialOrLinkedFilesNeverBlock) {
  TempDir dir;
  // Opening a pipe for reading normally blocks until a writer appears, so a loader that opened it
  // that way would hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir / ".gitignore").c_str(), 0644), 0);
  CollectedLog debug;
  EXPECT_FALSE(LoadGitIgnore(dir.Str(), debug.Log()).has_value());
  const std::string out = debug.Take();
  EXPECT_TRUE(out.ends_with("::debug:: .gitignore or .git/info/exclude is empty\n")) << out;

  // A pipe as exclude file is skipped too; the .gitignore, a directory here, reads nothing.
  TempDir other;
  std::filesystem::create_directories(other / ".gitignore");
  std::filesystem::create_directories(other / ".git/info");
  ASSERT_EQ(::mkfifo((other / ".git/info/exclude").c_str(), 0644), 0);
  EXPECT_FALSE(LoadGitIgnore(other.Str(), debug.Log()).has_value());

  // A .gitignore that is a symbolic link is not followed, as git does not follow one.
  TempDir linked;
  linked.Write("rules", "*.md\n");
  // The target is relative to the link's own directory, so it resolves to the readable file
  // written above; only the link itself can be the reason for the empty result.
  ASSERT_EQ(::symlink("rules", (linked / ".gitignore").c_str()), 0);
  EXPECT_FALSE(LoadGitIgnore(linked.Str(), debug.Log()).has_value());
}

TEST(LoadGitIgnoreTest, OversizedFileCountsAsUnreadable) {
  TempDir dir;
  dir.Write(".git/info/exclude", "*.md\n");
  // Write creates a small file and its result names it for resize_file, which grows it to
  // 104857601 bytes, one more than 100 << 20.
  std::filesystem::resize_file(dir.Write(".gitignore", "*.log\n"), (std::size_t{100} << 20) + 1);
  const auto rules = LoadGitIgnore(dir.Str(), DebugLog());
  ASSERT_TRUE(rules.has_value());
  EXPECT_FALSE(rules->gitignore.has_value());
  EXPECT_EQ(Decides(*rules->exclude, "a.md", false), "1:*.md");
}

TEST(LoadGitIgnoreTest, SilentWithoutDebug) {
  TempDir dir;
  dir.Write(".gitignore", "*.md\n");
  const DebugLog debug;
  // The load is asserted inside the capture, so the silence cannot come from a load that found
  // nothing.
  const std::string out =
      StandardOutput([&] { EXPECT_TRUE(LoadGitIgnore(dir.Str(), debug).has_value()); });
  EXPECT_EQ(out, "");
}

// The debug lines name the file and line of the rule that skipped a path, as git check-ignore
// -v does, and each .gitignore below the root as it is read; a root below the base of the
// rules passed meets the files on the way to it.
TEST(GitIgnoreWalkTest, DebugLinesNameTheRuleThatSkipped) {
  TempDir dir;
  dir.Write(".gitignore", "# generated\n*.log\n");
  dir.Write("docs/.gitignore", "drafts/\n");
  dir.Write("docs/api/.gitignore", "\n/old.md\n");
  for (const char* f : {"docs/api/a.md", "docs/api/old.md", "docs/api/x.log", "docs/drafts/d.md",
                        "docs/api/drafts/e.md"}) {
    dir.Write(f, "https://x.test/\n");
  }
  CollectedLog debug;
  const ScopedCwd cwd(dir.Path());
  // Only the root's rules are loaded here, with a silent log, so the lines collected below all
  // come from the walk.
  const GitIgnore rules = *LoadGitIgnore(".", DebugLog());
  std::vector<std::string> files;
  // A matcher without lines ignores nothing, so each skipped path below was skipped by a git rule.
  const IgnoreConfig none{IgnoreMatcher(std::vector<std::string>{}), {}, ""};
  CollectURLsProgressWithIgnoreConfig(
      "docs/api", {}, true, [&](const std::string& rel) { files.push_back(rel); }, &rules, &none,
      debug.Log());
  EXPECT_EQ(files, (std::vector<std::string>{"docs/api/.gitignore", "docs/api/a.md"}));
  // Entries are visited in name order. The drafts directory is skipped as a whole, by a rule from
  // the parent docs, so its e.md never gets a line.
  EXPECT_EQ(debug.Take(),
            "::debug:: Reading .gitignore from: docs/.gitignore\n"
            "::debug:: Reading .gitignore from: docs/api/.gitignore\n"
            "::debug:: Walking path: docs/api\n"
            "::debug:: Walking path: docs/api/.gitignore\n"
            "::debug:: Walking path: docs/api/a.md\n"
            "::debug:: Walking path: docs/api/drafts\n"
            "::debug:: Ignoring directory: docs/api/drafts (docs/.gitignore:1:drafts/)\n"
            "::debug:: Walking path: docs/api/old.md\n"
            "::debug:: Ignoring file: docs/api/old.md (docs/api/.gitignore:2:/old.md)\n"
            "::debug:: Walking path: docs/api/x.log\n"
            "::debug:: Ignoring file: docs/api/x.log (.gitignore:2:*.log)\n");
}

}  // namespace
}  // namespace korvel::fsurls
