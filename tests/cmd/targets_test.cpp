/*
 * Checks how the words given to check become file roots, directory roots and glob patterns, which
 * words draw a warning, and when debug lines are on. Resolution looks at the working directory, so
 * those tests build a small tree and move into it first. The debug test goes through the process
 * environment and SettingsFromEnvironment before it asks shouldDebug.
 */
#include "cmd/targets.h"

#include <gtest/gtest.h>

#include "cmd/settings.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace korvel::cmd {
namespace {

// Blanks go first, then a single leading "./": " ./docs/ " becomes "./docs/" and then "docs/". The
// removal is not repeated, so "././a" keeps one "./", and a backslash is not turned into a slash.
TEST(ToSlash, TrimsAndDropsOneDotSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {" ./docs/ ", "docs/"}, {"././a", "./a"}, {"./", ""}, {".", "."}, {"a\\b", "a\\b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(toSlash(in), want) << in;
}

struct Resolved {
  std::vector<std::string> roots;  // path, with "/" appended for directories
  std::vector<std::string> globs;
};

Resolved Resolve(const std::vector<std::string>& args) {
  const CheckTargets t = ResolveCheckTargets(args, DebugLines::kOff);
  Resolved r{{}, t.globPatterns};
  // The "[dir]" mark lets a plain string comparison tell a directory root from a file root.
  for (const pathRoot& root : t.roots) r.roots.push_back(root.path + (root.isDir ? "[dir]" : ""));
  return r;
}

TEST(ResolveCheckTargets, SplitsArgumentsIntoRootsAndPatterns) {
  testing::TempDir dir;
  dir.Write("a.md", "x");
  dir.Write("docs/b.md", "x");
  // This file exists under the very name "*.md", yet the word must still land in the globs: being
  // a pattern outranks being a path.
  dir.Write("*.md", "a file whose name is a pattern");
  testing::ScopedCwd cwd(dir.Path());

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> roots;
    std::vector<std::string> globs;
  };
  const Case cases[] = {
      {{}, {}, {"**/*"}},
      {{",, ,"}, {}, {"**/*"}},
      {{"a.md, docs"}, {"a.md", "docs[dir]"}, {}},
      {{"./docs/"}, {"docs/[dir]"}, {}},
      {{"./"}, {}, {""}},
      {{"missing.md"}, {}, {"missing.md"}},
      {{"*.md", "docs"}, {"docs[dir]"}, {"*.md"}},
      {{"docs", "docs"}, {"docs[dir]", "docs[dir]"}, {}},
  };
  for (const Case& c : cases) {
    const Resolved r = Resolve(c.args);
    EXPECT_EQ(r.roots, c.roots) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.globs, c.globs) << ::testing::PrintToString(c.args);
  }
}

TEST(ResolveCheckTargets, WarnsOfATargetThatIsNeitherAPathNorAPattern) {
  testing::TempDir dir;
  dir.Write("a.md", "x");
  dir.Write("docs/b.md", "x");
  testing::ScopedCwd cwd(dir.Path());
  ::testing::internal::CaptureStdout();
  // The warnings are written during this call, so the capture has to be running already. A target
  // that is not found is still kept as a pattern, with its raw line break; only the printed line
  // has it as %0A.
  const CheckTargets t =
      ResolveCheckTargets({"a.md,docs", "*.md", "doc/", "no\nthere.md"}, DebugLines::kOff);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "::warning:: target not found: doc/\n::warning:: target not found: no%0Athere.md\n");
  EXPECT_EQ(t.globPatterns, (std::vector<std::string>{"*.md", "doc/", "no\nthere.md"}));
}

TEST(ShouldDebug, FlagOrRunnerVariables) {
  struct Case {
    bool flag;
    const char* step;
    const char* runner;
    bool want;
  };
  const Case cases[] = {
      {false, nullptr, nullptr, false}, {true, nullptr, nullptr, true},
      {false, "TRUE", nullptr, true},   {false, nullptr, "1", true},
      {false, nullptr, "true", false},  {false, "1", nullptr, false},
  };
  testing::ScopedEnv korvel("KORVEL_DEBUG", "1");  // governs discovery only
  for (const Case& c : cases) {
    // Both variables must be in place before the settings are built, since shouldDebug sees only
    // the settings.
    testing::ScopedEnv step("ACTIONS_STEP_DEBUG", c.step);
    testing::ScopedEnv runner("RUNNER_DEBUG", c.runner);
    // The runner's variables are read once, where the settings are built.
    Settings settings = SettingsFromEnvironment(ProcessEnvironment);
    settings.debugLogs = c.flag;
    EXPECT_EQ(shouldDebug(settings), c.want ? DebugLines::kOn : DebugLines::kOff);
  }
}

}  // namespace
}  // namespace korvel::cmd
