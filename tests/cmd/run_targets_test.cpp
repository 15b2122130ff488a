/*
 * Checks the two steps that lead from a command line to the terminal mode. ResolveRunTargets turns
 * the words into one root and a list of globs, and TerminalOptions joins such a pair with the
 * Settings, and the Policy read from them, into tui::RunOptions. The first test works in a
 * temporary directory, since what a word means depends on what exists there.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cmd/run.h"
#include "support/temp_dir.h"

namespace korvel::cmd {
namespace {

TEST(ResolveRunTargets, OneRootAndItsPatterns) {
  testing::TempDir dir;
  dir.Write("docs/a.md", "x");
  dir.Write("README.md", "x");
  std::filesystem::create_directory_symlink("docs", dir.Path() / "linked");
  // The case words are relative, so they resolve against this directory. Declared after dir, it is
  // destroyed before dir is.
  testing::ScopedCwd cwd(dir.Path());

  struct Case {
    std::vector<std::string> args;
    std::string root;
    std::vector<std::string> globs;
  };
  const Case cases[] = {
      {{}, ".", {"**/*"}},
      {{"docs"}, "docs", {"**/*"}},
      {{"./docs"}, "./docs", {"**/*"}},
      {{" docs/ "}, "docs/", {"**/*"}},
      {{"linked"}, "linked", {"**/*"}},  // links are followed
      {{"README.md"}, "README.md", {}},
      {{"missing"}, ".", {"missing"}},
      {{"docs", "README.md"}, ".", {"docs", "README.md"}},
      {{"docs,README.md"}, ".", {"docs", "README.md"}},
      {{"docs/*.md"}, ".", {"docs/*.md"}},
      {{"d?cs"}, ".", {"d?cs"}},
      {{"[d]ocs"}, ".", {"[d]ocs"}},
      {{",, ,"}, ".", {}},
      {{""}, ".", {}},
      {{" , docs ,"}, "docs", {"**/*"}},
  };
  for (const Case& c : cases) {
    const RunTargets got = ResolveRunTargets(c.args);
    EXPECT_EQ(got.root, c.root) << ::testing::PrintToString(c.args);
    EXPECT_EQ(got.globs, c.globs) << ::testing::PrintToString(c.args);
  }
}

TEST(TerminalOptions, TheSettingsTheTerminalModeIsHanded) {
  Settings settings;
  settings.jsonOut = "out.json";
  settings.mdOut = "report.md";
  settings.repoBlobBase = "https://flag.test/blob/";
  settings.repoBlobBaseEnv = "https://env.test/blob/";
  settings.watchMode = true;
  settings.local = true;
  settings.rootDir = "site";
  settings.maxConcurrency = 3;
  settings.retries = 2;
  settings.exclude = {"skip"};
  const Expected<Policy> policy = ReadPolicy(settings);
  ASSERT_TRUE(policy) << policy.error().message;
  const tui::RunOptions options = TerminalOptions(settings, *policy, {"docs", {"*.md"}});
  EXPECT_EQ(options.rootPath, "docs");
  EXPECT_EQ(options.globs, std::vector<std::string>{"*.md"});
  EXPECT_EQ(options.jsonOut, "out.json");
  EXPECT_EQ(options.mdOut, "report.md");
  EXPECT_EQ(options.repoBlobBase, "https://env.test/blob/");  // the flag is check's alone
  EXPECT_TRUE(options.watchMode);
  ASSERT_TRUE(options.local.has_value());
  EXPECT_EQ(options.local->rootDir, "site");
  EXPECT_EQ(options.cfg.MaxConcurrency, 3);
  EXPECT_EQ(options.cfg.Retries, 2);
  EXPECT_TRUE(options.exclusions.ExcludesURL("https://a.test/skip"));
  EXPECT_FALSE(options.discoveryLog.SkipsOn());
  EXPECT_EQ(options.cache, nullptr);
  EXPECT_EQ(options.changed, nullptr);

  // The policy is not read again: both changes below reach the options through the settings alone.
  settings.local = false;
  settings.discoveryDebug = true;
  const tui::RunOptions debugging = TerminalOptions(settings, *policy, {".", {}});
  EXPECT_FALSE(debugging.local.has_value());
  EXPECT_TRUE(debugging.discoveryLog.On());
}

}  // namespace
}  // namespace korvel::cmd
