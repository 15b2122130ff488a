// The interactive mode end to end without a terminal: Init, the scans, the engine against a
// local server, Update and the result files, driven as the program's loop drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "tui/app_loop.h"

namespace korvel::tui {
namespace {

using korvel::testing::HttpServer;
using korvel::testing::ReadFile;
using korvel::testing::Route;
using korvel::testing::TempDir;
using testing::appLoop;
using testing::newModel;
using namespace std::chrono_literals;

// /ok answers 200 at once, /slow after a second and a half; the rest 404.
std::vector<Route> routes() {
  const auto ok = [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  };
  return {{"GET", "/ok", ok}, {"GET", "/slow", ok, 1500ms}};
}

bool hasLine(const model& m, std::string_view line) {
  return std::find(m.lines.begin(), m.lines.end(), line) != m.lines.end();
}

// Gives m.lines.size() when the line is absent, so a caller has to compare the result with the
// size before using it as an index.
std::size_t indexOf(const model& m, std::string_view line) {
  return static_cast<std::size_t>(std::find(m.lines.begin(), m.lines.end(), line) -
                                  m.lines.begin());
}

// The scanned files live in a subdirectory and the result files beside it, so the output of a run
// is not part of the tree that the run scans.
class AppTest : public ::testing::Test {
 protected:
  std::string tree() const { return (dir.path() / "tree").string(); }
  std::string out(const char* name) const { return (dir.path() / name).string(); }

  HttpServer server{routes()};
  TempDir dir;
};

// One file holds two links and the other none, which gives two scanned files, two checked URLs,
// one success and one failure.
TEST_F(AppTest, ARunEndsByItselfAndLeavesItsFiles) {
  dir.Write("tree/a.md", "see " + server.URL("/ok") + " and " + server.URL("/missing") + "\n");
  dir.Write("tree/docs/b.txt", "no links here\n");
  model m = newModel(tree(), out("out.json"), out("out.md"));
  appLoop loop(m);
  loop.Start();
  ASSERT_TRUE(loop.RunToQuit());

  EXPECT_TRUE(m.done);
  EXPECT_EQ(m.lines.front(), "🔍 Scanning files...");
  const std::size_t complete = indexOf(m, "✅ File scanning complete: 2 files scanned");
  const std::size_t checking = indexOf(m, "🌐 Checking URLs...");
  ASSERT_LT(complete, m.lines.size());
  EXPECT_EQ(checking, complete + 1);
  // Only progress lines may stand between the opening line and the completion line.
  for (std::size_t i = 1; i < complete; ++i) EXPECT_TRUE(m.lines[i].starts_with("📄 ")) << i;
  EXPECT_TRUE(hasLine(m, "✅ 200 " + server.URL("/ok")));
  EXPECT_TRUE(hasLine(m, "❌ 404 " + server.URL("/missing")));
  // The checking line is followed by one line for each of the two URLs. With checking at index 4,
  // for example, the results are at 5 and 6 and the size is 7.
  EXPECT_EQ(m.lines.size(), checking + 3);
  EXPECT_EQ(m.filesScanned, 2);
  EXPECT_EQ(m.total, 2);
  EXPECT_EQ(m.ok, 1);
  EXPECT_EQ(m.fail, 1);

  // Only the failed URL is written; the one that answered 200 is left out of the document.
  const auto doc = nlohmann::json::parse(ReadFile(out("out.json")));
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["URL"], server.URL("/missing"));
  EXPECT_EQ(doc[0]["Status"], 404);
  EXPECT_NE(ReadFile(out("out.md")).find(server.URL("/missing")), std::string::npos);
}

// With no URL to check the run must still finish and write both files; the empty list of failures
// is the JSON value null.
TEST_F(AppTest, ATreeWithoutUrlsEndsWithZeroCounts) {
  dir.Write("tree/a.md", "nothing to check\n");
  model m = newModel(tree(), out("out.json"), out("out.md"));
  appLoop loop(m);
  loop.Start();
  ASSERT_TRUE(loop.RunToQuit());
  EXPECT_EQ(m.total, 0);
  EXPECT_EQ(ReadFile(out("out.json")), "null\n");
  EXPECT_NE(ReadFile(out("out.md")).find("No issues found."), std::string::npos);
}

// The run is stopped at its first line, while the only URL needs 1.5 seconds to answer, so it
// cannot have finished by itself. The loop is declared after the model it refers to, so its
// destructor joins the command threads while the model still exists.
TEST_F(AppTest, QuittingEarlyWritesNoFile) {
  dir.Write("tree/a.md", server.URL("/slow") + "\n");
  model m = newModel(tree(), out("out.json"), out("out.md"));
  appLoop loop(m);
  loop.Start();
  ASSERT_TRUE(loop.RunUntil([](const model& s) { return !s.lines.empty(); }));
  loop.Handle(KeyMsg{"q"});
  EXPECT_TRUE(loop.quit);
  EXPECT_TRUE(m.scanCtx.stop_requested());
  EXPECT_FALSE(std::filesystem::exists(out("out.json")));
  EXPECT_FALSE(std::filesystem::exists(out("out.md")));
}

// The slow URL keeps the first scan busy when the change arrives. Both URLs succeed in the new
// scan, so total and ok must be 2; results carried over from the old scan would raise them.
TEST_F(AppTest, AChangeSupersedesTheRunningScan) {
  dir.Write("tree/a.md", server.URL("/slow") + " " + server.URL("/ok") + "\n");
  model m = newModel(tree(), out("out.json"), out("out.md"));
  appLoop loop(m);
  loop.Start();
  ASSERT_TRUE(loop.RunUntil([](const model& s) { return hasLine(s, "🌐 Checking URLs..."); }));
  loop.Handle(fileChangedMsg{"a.md"});
  EXPECT_EQ(m.lines, std::vector<std::string>{"🔄 File changed: a.md"});
  // The old scan's end and any late result of it are dropped: the run that ends is the new one.
  ASSERT_TRUE(loop.RunToQuit());
  EXPECT_EQ(m.lines.front(), "🔄 File changed: a.md");
  EXPECT_EQ(m.lines[1], "🔍 Scanning files...");
  EXPECT_EQ(m.total, 2);
  EXPECT_EQ(m.ok, 2);
  EXPECT_EQ(m.filesScanned, 1);
}

// The working directory is the watched tree, so the relative result names put the output where the
// watcher looks. The cwd object is destroyed before the fixture's directory, which restores the
// old directory before the tree is removed.
TEST_F(AppTest, WatchModeRescansOnAWriteButNotOnItsOwnFiles) {
  dir.Write("tree/a.md", server.URL("/ok") + "\n");
  korvel::testing::ScopedCwd cwd(tree());
  // The default root, patterns and file names: the result files land in the watched tree.
  model m = newModel(".", "", "", {"**/*"}, true);
  appLoop loop(m);
  loop.Start();
  ASSERT_TRUE(loop.RunUntil([](const model& s) { return s.done; }));
  EXPECT_EQ(m.jsonPath, "results.json");
  EXPECT_EQ(m.mdPath, "results.md");
  EXPECT_FALSE(loop.quit);

  // Writes until a watcher has seen one; the first change reported must be ours.
  auto rescanned = [](const model& s) { return s.lines.front().starts_with("🔄"); };
  // A write made before the watcher is ready can go unnoticed, so the write is repeated, with up
  // to one second of message handling after each, for at most 30 rounds.
  for (int i = 0; i < 30 && !rescanned(m); ++i) {
    std::ofstream("a.md", std::ios::app) << "\n";
    loop.RunUntil(rescanned, 1s);
  }
  ASSERT_TRUE(rescanned(m));
  // A rescan set off by the run's own output would name a result file here instead of a.md.
  EXPECT_EQ(m.lines.front(), "🔄 File changed: a.md");
  ASSERT_TRUE(loop.RunUntil([](const model& s) { return s.done; }));
  EXPECT_EQ(m.total, 1);
  EXPECT_EQ(m.ok, 1);
}

}  // namespace
}  // namespace korvel::tui
