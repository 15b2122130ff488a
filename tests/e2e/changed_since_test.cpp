#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/local_server.h"
#include "e2e/process.h"
#include "e2e/usage.h"
#include "support/temp_dir.h"

// --changed-since end to end on a small git repository: only the URLs on lines that the
// working tree adds or changes are checked.
namespace korvel::testing {
namespace {

void Git(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-c", "user.name=t", "-c", "user.email=t@localhost", "-c",
                             "commit.gpgsign=false", "-c", "init.defaultBranch=main"});
  const ProcessResult r = RunProgram(args, dir.Path());
  ASSERT_EQ(r.exitCode, 0) << fmt::format("{}", fmt::join(args, " ")) << r.err;
}

TEST(ChangedSince, ChecksOnlyTheUrlsOnAddedOrChangedLines) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  Git(dir, {"init", "-q"});
  dir.Write("docs/a.md", server.URL("/ok/untouched") + "\n" + server.URL("/missing/changed") +
                             "\n" + server.URL("/ok/deleted") + "\nend\n");
  dir.Write("docs/c.md", server.URL("/ok/untouched") + " " + server.URL("/ok/other") + "\n");
  dir.Write("docs/moved.md", "intro\n" + server.URL("/ok/moved") + "\n");
  Git(dir, {"add", "."});
  Git(dir, {"commit", "-q", "-m", "first"});
  // A changed line, a deleted one and an added one; a new file git does not track yet, and a
  // new file it does; a file moved unchanged.
  dir.Write("docs/a.md", server.URL("/ok/untouched") + "\n" + server.URL("/ok/changed") +
                             "\nend\n" + server.URL("/missing/added") + "\n");
  dir.Write("docs/untracked.md", server.URL("/ok/untracked") + "\n");
  dir.Write("docs/staged.md", server.URL("/ok/staged") + " " + server.URL("/ok/untouched") + "\n");
  Git(dir, {"add", "docs/staged.md"});
  Git(dir, {"mv", "docs/moved.md", "docs/renamed.md"});

  // Run from a directory below the top, as the paths of the diff are not.
  const ProcessResult r = RunKorvel({"check", "--changed-since", "HEAD", "."}, dir.Path() / "docs");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(LastLine(r.out), "Checked 5 URLs: 4 OK, 1 failed, 2 left out as unchanged");
  for (const char* path :
       {"/ok/changed", "/missing/added", "/ok/untracked", "/ok/staged", "/ok/untouched"}) {
    EXPECT_EQ(server.Count(path), 1) << path;
  }
  for (const char* path : {"/missing/changed", "/ok/deleted", "/ok/other", "/ok/moved"}) {
    EXPECT_EQ(server.Count(path), 0) << path;
  }

  // Without the flag, every URL of the tree, and the summary line as ever.
  const ProcessResult all = RunKorvel({"check", "--fail-on-failures=false"}, dir.Path());
  EXPECT_EQ(LastLine(all.out), "Checked 7 URLs: 6 OK, 1 failed");
}

TEST(ChangedSince, AnUnknownCommitIsAUsageErrorAndATreeOutsideGitAnError) {
  TempDir dir;
  dir.Write("a.md", "no links\n");
  const UsageCase usage[] = {
      {{"--changed-since", "no-such-branch"},
       "invalid argument \"no-such-branch\" for \"--changed-since\" flag: not a commit"},
      {{"--changed-since=--output=x"},
       "invalid argument \"--output=x\" for \"--changed-since\" flag: not a commit"},
      {{"--changed-since", "HEAD:a.md"},
       "invalid argument \"HEAD:a.md\" for \"--changed-since\" flag: not a commit"},
  };
  for (const char* command : {"check", "run"}) {
    const ProcessResult outside = RunKorvel({command, "--changed-since", "HEAD"}, dir.Path());
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_EQ(outside.err,
              "Error: --changed-since: the working directory is not in a git work tree\n");
  }
  Git(dir, {"init", "-q"});
  Git(dir, {"add", "."});
  Git(dir, {"commit", "-q", "-m", "first"});
  ExpectUsageErrors(usage, dir.Path());
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
  // No URL at all fails with --fail-if-empty; URLs left out as unchanged do not.
  const ProcessResult none =
      RunKorvel({"check", "--changed-since", "HEAD", "--fail-if-empty"}, dir.Path());
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "No URLs found on changed lines (0 left out).\n");
  dir.Write("a.md", "https://127.0.0.1:1/unchanged\n");
  Git(dir, {"commit", "-q", "-am", "a link"});
  const ProcessResult unchanged =
      RunKorvel({"check", "--changed-since", "HEAD", "--fail-if-empty"}, dir.Path());
  EXPECT_EQ(unchanged.exitCode, 0) << unchanged.err;
  EXPECT_EQ(unchanged.out, "No URLs found on changed lines (1 left out).\n");
}

}  // namespace
}  // namespace korvel::testing
