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
using testing::AppLoop;
using testing::NewModel;
using namespace std::chrono_literals;

// /ok answers 200 at once, /slow after a second and a half; the rest 404.
std::vector<Route> Routes() {
  // Both routes share this handler, so a 200 from /ok and one from /slow differ only in timing.
  const auto ok = [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  };
  return {{"GET", "/ok", ok}, {"GET", "/slow", ok, 1500ms}};
}

// Compares whole lines, so a line that merely contains the text does not count.
bool HasLine(const model& m, std::string_view line) {
  return std::find(m.lines.begin(), m.lines.end(), line) != m.lines.end();
}

// Returns m.lines.size() when the line is absent, so check the result against the size before
// indexing with it.
std::size_t IndexOf(const model& m, std::string_view line) {
  return static_cast<std::size_t>(std::find(m.lines.begin(), m.lines.end(), line) -
                                  m.lines.begin());
}

// Gives each test its own server and directory. The scanned tree is a subdirectory and the result
// files go beside it, so a scan of Tree() does not meet what Out() names.
class AppTest : public ::testing::Test {
 protected:
  // Only builds the path; the directory itself appears when a test writes its first file below
  // "tree/".
  std::string Tree() const { return (dir_.Path() / "tree").string(); }
  std::string Out(const char* name) const { return (dir_.Path() / name).string(); }

  HttpServer server_{Routes()};
  TempDir dir_;
};

TEST_F(AppTest, ARunEndsByItselfAndLeavesItsFiles) {
  dir_.Write("tree/a.md", "see " + server_.URL("/ok") + " and " + server_.URL("/missing") + "\n");
  dir_.Write("tree/docs/b.txt", "no links here\n");
  model m = NewModel(Tree(), Out("out.json"), Out("out.md"));
  AppLoop loop(m);
  loop.Start();
  ASSERT_TRUE(loop.RunToQuit());

  EXPECT_TRUE(m.done);
  EXPECT_EQ(m.lines.front(), "🔍 Scanning files...");
  const std::size_t complete = IndexOf(m, "✅ File scanning complete: 2 files scanned");
  const std::size_t checking = IndexOf(m, "🌐 Checking URLs...");
  // Stops the test here if the line is missing, since the index would then be the size and the
  // checks below would read past the end.
  ASSERT_LT(complete, m.lines.size());
  EXPECT_EQ(checking, complete + 1);
  // Entry 0 is the scanning line, so the file lines run from 1 up to the completion line. Their
  // order is not checked.
  for (std::size_t i = 1; i < complete; ++i) EXPECT_TRUE(m.lines[i].starts_with("📄 ")) << i;
  EXPECT_TRUE(HasLine(m, "✅ 200 " + server_.URL("/ok")));
  EXPECT_TRUE(HasLine(m, "❌ 404 " + server_.URL("/missing")));
  // Exactly two result lines follow. With two files, the completion line is at 3 and the checking
  // line at 4, the results are at 5 and 6, and the size is 7 = 4 + 3.
  EXPECT_EQ(m.lines.size(), checking + 3);
  EXPECT_EQ(m.filesScanned, 2);
  EXPECT_EQ(m.total, 2);
  EXPECT_EQ(m.ok, 1);
  EXPECT_EQ(m.fail, 1);

  // The document holds failures only: of the two URLs checked, just the 404 appears.
  const auto doc = nlohmann::json::parse(ReadFile(Out("out.json")));
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["URL"], server_.URL("/missing"));
  EXPECT_EQ(doc[0]["Status"], 404);
  EXPECT_NE(ReadFile(Out("out.md")).find(server_.URL("/missing")), std::string::npos);
}

TEST_F(AppTest, ATreeWithoutUrlsEndsWithZeroCounts) {
  dir_.Write("tree/a.md", "nothing to check\n");
  model m = NewModel(Tree(), Out("out.json"), Out("out.md"));
  AppLoop loop(m);
  loop.Start();
  ASSERT_TRUE(loop.RunToQuit());
  EXPECT_EQ(m.total, 0);
  // An empty failure list is written as null, not as an empty array, and the file is still
  // created.
  EXPECT_EQ(ReadFile(Out("out.json")), "null\n");
  EXPECT_NE(ReadFile(Out("out.md")).find("No issues found."), std::string::npos);
}

TEST_F(AppTest, QuittingEarlyWritesNoFile) {
  dir_.Write("tree/a.md", server_.URL("/slow") + "\n");
  model m = NewModel(Tree(), Out("out.json"), Out("out.md"));
  AppLoop loop(m);
  loop.Start();
  // Returns at the first log line, while the slow URL still keeps the scan from finishing.
  ASSERT_TRUE(loop.RunUntil([](const model& s) { return !s.lines.empty(); }));
  // Update answers "q" with the quit command, which AppLoop recognises by its type and turns into
  // the quit flag without starting a thread.
  loop.Handle(KeyMsg{"q"});
  EXPECT_TRUE(loop.quit);
  EXPECT_TRUE(m.scanCtx.stop_requested());
  EXPECT_FALSE(std::filesystem::exists(Out("out.json")));
  EXPECT_FALSE(std::filesystem::exists(Out("out.md")));
}

TEST_F(AppTest, AChangeSupersedesTheRunningScan) {
  dir_.Write("tree/a.md", server_.URL("/slow") + " " + server_.URL("/ok") + "\n");
  model m = NewModel(Tree(), Out("out.json"), Out("out.md"));
  AppLoop loop(m);
  loop.Start();
  // The checking line comes before the slow answer, so the change below arrives while the first
  // scan is still at work.
  ASSERT_TRUE(loop.RunUntil([](const model& s) { return HasLine(s, "🌐 Checking URLs..."); }));
  // The model is not in watch mode, so the change is handed in directly instead of coming from a
  // watcher.
  loop.Handle(fileChangedMsg{"a.md"});
  EXPECT_EQ(m.lines, std::vector<std::string>{"🔄 File changed: a.md"});
  // The old scan's end and any late result of it are dropped: the run that ends is the new one.
  ASSERT_TRUE(loop.RunToQuit());
  EXPECT_EQ(m.lines.front(), "🔄 File changed: a.md");
  EXPECT_EQ(m.lines[1], "🔍 Scanning files...");
  // These counts belong to the second scan alone. A late result of the first would raise ok above
  // 2, and adding up both scans would give 2 files instead of 1.
  EXPECT_EQ(m.total, 2);
  EXPECT_EQ(m.ok, 2);
  EXPECT_EQ(m.filesScanned, 1);
}

TEST_F(AppTest, WatchModeRescansOnAWriteButNotOnItsOwnFiles) {
  dir_.Write("tree/a.md", server_.URL("/ok") + "\n");
  // Declared before the loop, so the loop's threads are joined while the working directory is
  // still the tree, and the old directory is back before the fixture removes the tree.
  korvel::testing::ScopedCwd cwd(Tree());
  // The default root, patterns and file names: the result files land in the watched tree.
  model m = NewModel(".", "", "", {"**/*"}, true);
  AppLoop loop(m);
  loop.Start();
  ASSERT_TRUE(loop.RunUntil([](const model& s) { return s.done; }));
  EXPECT_EQ(m.jsonPath, "results.json");
  EXPECT_EQ(m.mdPath, "results.md");
  EXPECT_FALSE(loop.quit);

  // Writes until a watcher has seen one; the first change reported must be ours.
  auto rescanned = [](const model& s) { return s.lines.front().starts_with("🔄"); };
  // A write made before the watcher is ready goes unnoticed, so the loop writes again, up to 30
  // times with a wait of at most a second each. A timeout of RunUntil only means another round,
  // hence its ignored result.
  for (int i = 0; i < 30 && !rescanned(m); ++i) {
    std::ofstream("a.md", std::ios::app) << "\n";
    loop.RunUntil(rescanned, 1s);
  }
  ASSERT_TRUE(rescanned(m));
  // Had the run's own results.json or results.md triggered the rescan, this line would name that
  // file.
  EXPECT_EQ(m.lines.front(), "🔄 File changed: a.md");
  ASSERT_TRUE(loop.RunUntil([](const model& s) { return s.done; }));
  // The appended newlines add no URL, so the rescan finds the same single one.
  EXPECT_EQ(m.total, 1);
  EXPECT_EQ(m.ok, 1);
}

}  // namespace
}  // namespace korvel::tui
