/*
 * Checks how ResolveRunTargets reduces its arguments to one root and a list of globs. A single
 * argument naming an existing path becomes the root; otherwise the root is "." and the pieces left
 * after splitting on commas serve as globs.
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
  std::filesystem::create_directory_symlink("docs", dir.path() / "linked");
  testing::ScopedCwd cwd(dir.path());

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

}  // namespace
}  // namespace korvel::cmd
