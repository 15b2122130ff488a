/*
 * Passes messages straight to Update and checks the model's fields and the returned command, with
 * no program loop running. The fixture calls Init first, so each test begins with a scan of
 * generation 1, and scan messages must carry m.scanGen to be accepted. No test drains the scan's
 * channels, so the counters move only through the messages sent by hand. An empty command means
 * that nothing follows, while runNow turns a command into its message where a test needs to look
 * at it.
 */
#include "tui/update.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"
#include "tui/app_loop.h"
#include "tui/view.h"

namespace korvel::tui {
namespace {

using korvel::testing::TempDir;
using testing::newModel;
using testing::runNow;

// The error is separate from the ok flag and the status, so tests can build mixed cases such as
// status 200 with an error.
web::Result result(std::string url, bool ok, std::int64_t status,
                   std::optional<web::UrlError> err = std::nullopt) {
  web::Result r;
  r.URL = std::move(url);
  r.OK = ok;
  r.Status = status;
  r.Err = std::move(err);
  r.Method = "GET";
  return r;
}

web::UrlError refused() {
  return web::UrlError{"", "", "connection refused", false};
}

// A model after Init, scanning an empty tree and writing its files under the temp dir.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tree has its own directory, so the output files written beside it are not part of what
    // is scanned.
    std::filesystem::create_directory(dir.path() / "tree");
    m = newModel((dir.path() / "tree").string(), (dir.path() / "out.json").string(),
                 (dir.path() / "out.md").string());
    initCmd = Init(m);
  }

  // Runs the command to get its message, so use it only on commands that are expected to return at
  // once.
  static bool isQuit(const Cmd& cmd) {
    const Msg msg = runNow(cmd);
    return std::any_cast<QuitMsg>(&msg) != nullptr;
  }

  TempDir dir;
  model m;
  Cmd initCmd;
};

TEST(StatusEmoji, PassedOnlyWhenOkWithoutError) {
  EXPECT_EQ(statusEmoji(result("u", true, 200)), "✅");
  // An error outweighs both the ok flag and a 200 status.
  EXPECT_EQ(statusEmoji(result("u", true, 200, refused())), "❌");
  EXPECT_EQ(statusEmoji(result("u", false, 404)), "❌");
  EXPECT_EQ(statusEmoji(result("u", false, 0, refused())), "❌");
}

TEST_F(UpdateTest, InitSetsUpTheFirstScan) {
  // -1 means that no rate has been measured yet; 0 would not do, since it is a valid lowest rate.
  EXPECT_EQ(m.lowRPS, -1);
  EXPECT_EQ(m.peakRPS, 0);
  ASSERT_TRUE(m.results && m.stats);
  EXPECT_EQ(m.results->Capacity(), 256u);
  EXPECT_EQ(m.stats->Capacity(), 64u);
  EXPECT_EQ(m.scanGen, 1u);
  EXPECT_TRUE(m.scanCancel.has_value());
  EXPECT_FALSE(m.done);
  EXPECT_LE(Clock::now() - m.started, std::chrono::seconds(5));
  const Msg batch = runNow(initCmd);
  ASSERT_TRUE(std::any_cast<BatchMsg>(&batch));
  EXPECT_EQ(std::any_cast<BatchMsg>(batch).cmds.size(), 3u);  // spinner, wait, tick

  model watching = newModel(m.rootPath, m.jsonOut, m.mdOut, {"**/*"}, true);
  const Msg watchBatch = runNow(Init(watching));
  EXPECT_EQ(std::any_cast<BatchMsg>(watchBatch).cmds.size(), 4u);  // and the watcher
  // This model is outside the fixture's flow and gets no quit key, so its scan is stopped by hand.
  watching.scanCancel->request_stop();
}

TEST_F(UpdateTest, ResultsBecomeLinesAndCounts) {
  const web::Result results[] = {
      result("https://a.test/", true, 200),
      result("https://b.test/", false, 404),
      result("https://c.test/", false, 0, refused()),
      result("https://d.test/", true, 200, refused()),
  };
  // A true result means a non-empty command: each accepted result has to ask for the next event,
  // or the log would stop growing.
  for (const auto& r : results) EXPECT_TRUE(Update(m, linkResultMsg{m.scanGen, r}));
  // The status is padded to three columns, so 0 appears as two spaces and a digit and the URLs
  // line up.
  EXPECT_EQ(m.lines, (std::vector<std::string>{"✅ 200 https://a.test/", "❌ 404 https://b.test/",
                                               "❌   0 https://c.test/", "❌ 200 https://d.test/"}));
  EXPECT_EQ(m.total, 4);
  EXPECT_EQ(m.ok, 1);
  EXPECT_EQ(m.fail, 3);
  ASSERT_EQ(m.allResults.size(), 4u);
  EXPECT_EQ(m.allResults[2].URL, "https://c.test/");
}

TEST_F(UpdateTest, ScanLogAndSnapshotsReissueTheWait) {
  // The file count comes from the message's own number, here 2, and not from its three lines.
  EXPECT_TRUE(Update(m, scanLogMsg{m.scanGen, {"🔍 Scanning files...", "📄 a.md", "📄 b.md"}, 2}));
  EXPECT_EQ(m.filesScanned, 2);
  EXPECT_EQ(m.lines.back(), "📄 b.md");
  EXPECT_TRUE(Update(m, statsMsg{m.scanGen, web::Stats{10, 5}}));
  EXPECT_EQ(m.pending, 10);
  EXPECT_EQ(m.processed, 5);
}

TEST_F(UpdateTest, StaleMessagesChangeNothing) {
  const std::uint64_t old = m.scanGen;
  // A file change starts a new scan and raises the generation, which makes messages with the old
  // number stale.
  Update(m, fileChangedMsg{"a.md"});
  ASSERT_EQ(m.scanGen, old + 1);
  const auto linesBefore = m.lines;
  // Stale messages also return no command, so an ended scan does not keep a second wait going
  // beside the new one.
  EXPECT_FALSE(Update(m, linkResultMsg{old, result("https://a.test/", false, 500)}));
  EXPECT_FALSE(Update(m, statsMsg{old, web::Stats{3, 9}}));
  EXPECT_FALSE(Update(m, scanLogMsg{old, {"✅ File scanning complete: 9 files scanned"}, 9}));
  EXPECT_FALSE(Update(m, crawlDoneMsg{old}));
  EXPECT_EQ(m.lines, linesBefore);
  EXPECT_EQ(m.total, 0);
  EXPECT_EQ(m.processed, 0);
  EXPECT_EQ(m.filesScanned, 0);
  EXPECT_FALSE(m.done);
  EXPECT_FALSE(std::filesystem::exists(m.jsonOut));
}

TEST_F(UpdateTest, TicksMeasureTheRate) {
  struct Step {
    std::int64_t processed;
    double rps, peak, low;
  };
  // The rate is the growth in processed since the last tick: 5 - 0 = 5, 5 - 5 = 0, 12 - 5 = 7 and
  // 20 - 12 = 8. The first tick replaces the -1 in low by 5, the idle second one lowers it to 0,
  // and there it stays.
  const Step steps[] = {{5, 5, 5, 5}, {5, 0, 5, 0}, {12, 7, 7, 0}, {20, 8, 8, 0}};
  for (const Step& s : steps) {
    Update(m, statsMsg{m.scanGen, web::Stats{0, s.processed}});
    EXPECT_TRUE(Update(m, tickMsg{Clock::now()}));
    EXPECT_EQ(m.rps, s.rps);
    EXPECT_EQ(m.peakRPS, s.peak);
    EXPECT_EQ(m.lowRPS, s.low);
    EXPECT_EQ(m.lastProcessed, s.processed);
  }
}

TEST_F(UpdateTest, WindowSizeSetsViewportAndBar) {
  struct Case {
    int w, h, vpHeight, barWidth;
  };
  // The log gets the height less 7 rows but at least 3: 24 gives 17, and 8 gives 3 instead of 1.
  // The bar gets the width less 4 but at least 10: 80 gives 76, and 8 gives 10.
  for (const Case c : {Case{80, 24, 17, 76}, Case{40, 12, 5, 36}, Case{8, 3, 3, 10},
                       Case{120, 10, 3, 116}, Case{120, 8, 3, 116}}) {
    EXPECT_FALSE(Update(m, WindowSizeMsg{c.w, c.h}));
    EXPECT_EQ(m.vp.Width(), c.w);
    EXPECT_EQ(m.vp.Height(), c.vpHeight);
    EXPECT_EQ(m.prog.Width(), c.barWidth);
  }
  // The log reaches the view once it has a size.
  Update(m, scanLogMsg{m.scanGen, {"📄 a.md", "📄 b.md"}, 2});
  EXPECT_EQ(m.vp.View().Plain(), "📄 a.md\n📄 b.md\n");
}

TEST_F(UpdateTest, KeysOtherThanTheFourChangeNothing) {
  Update(m, WindowSizeMsg{80, 24});
  Update(m, linkResultMsg{m.scanGen, result("https://a.test/", false, 404)});
  // Comparing the whole rendered screen catches a change in parts that have no check of their own.
  // Capital letters and alt+q are in the list because key names must match exactly.
  const std::string before = View(m).Plain();
  for (const char* key : {"x", "alt+q", "up", "enter", "R", "F", "Q"}) {
    EXPECT_FALSE(Update(m, KeyMsg{key})) << key;
    EXPECT_EQ(View(m).Plain(), before) << key;
  }
  EXPECT_FALSE(m.showFail);
}

TEST_F(UpdateTest, FTogglesTheFailuresOnlyLog) {
  Update(m, WindowSizeMsg{80, 24});
  Update(m, scanLogMsg{m.scanGen, {"📄 a.md"}, 1});
  Update(m, linkResultMsg{m.scanGen, result("https://a.test/", false, 404)});
  EXPECT_FALSE(Update(m, KeyMsg{"f"}));
  EXPECT_TRUE(m.showFail);
  // The file line came first in the log, so a failure on the top line shows that the filter
  // removed it. The second press brings it back, so the filter hides lines without deleting them.
  EXPECT_EQ(m.vp.View().lines.front().front().text, "❌ 404 https://a.test/");
  Update(m, KeyMsg{"f"});
  EXPECT_FALSE(m.showFail);
  EXPECT_EQ(m.vp.View().lines.front().front().text, "📄 a.md");
}

TEST_F(UpdateTest, QuitCancelsTheScanAndWritesNothing) {
  for (const char* key : {"q", "ctrl+c"}) {
    model copy = m;
    // The token is taken before Update, so the check does not depend on what Update leaves in the
    // model.
    const std::stop_token scan = copy.scanCtx;
    EXPECT_TRUE(isQuit(Update(copy, KeyMsg{key}))) << key;
    EXPECT_TRUE(scan.stop_requested()) << key;
  }
  EXPECT_FALSE(std::filesystem::exists(m.jsonOut));
  EXPECT_FALSE(std::filesystem::exists(m.mdOut));
}

TEST_F(UpdateTest, RescanKeyOnlyAfterTheRun) {
  Update(m, scanLogMsg{m.scanGen, {"📄 a.md"}, 1});
  // While a scan is running the key is ignored: no command, the same log and the same generation.
  EXPECT_FALSE(Update(m, KeyMsg{"r"}));
  EXPECT_EQ(m.lines, std::vector<std::string>{"📄 a.md"});
  EXPECT_EQ(m.scanGen, 1u);

  // Gives the fields checked after the rescan values other than their defaults: pending 7, and a
  // rate of 3 from the tick that follows.
  Update(m, statsMsg{m.scanGen, web::Stats{7, 3}});
  Update(m, tickMsg{Clock::now()});
  Update(m, linkResultMsg{m.scanGen, result("https://a.test/", false, 404)});
  Update(m, KeyMsg{"f"});
  EXPECT_TRUE(isQuit(Update(m, crawlDoneMsg{m.scanGen})));
  ASSERT_TRUE(m.done);
  const std::string jsonPath = m.jsonPath;

  EXPECT_TRUE(Update(m, KeyMsg{"r"}));
  EXPECT_EQ(m.lines, std::vector<std::string>{"🔄 Manual rescan triggered"});
  EXPECT_EQ(m.scanGen, 2u);
  EXPECT_FALSE(m.done);
  EXPECT_EQ(m.finishedAt, Clock::time_point{});
  // None of these counts goes below zero here, so a sum of 0 means that each one was reset.
  EXPECT_EQ(m.total + m.ok + m.fail + m.processed + m.lastProcessed + m.filesScanned, 0);
  EXPECT_TRUE(m.allResults.empty());
  ASSERT_TRUE(m.results && m.stats);
  // Kept across scans: the last snapshot's pending, the rates, the paths and the switch.
  EXPECT_EQ(m.pending, 7);
  EXPECT_EQ(m.peakRPS, 3);
  EXPECT_EQ(m.lowRPS, 3);
  EXPECT_EQ(m.jsonPath, jsonPath);
  EXPECT_TRUE(m.showFail);
  EXPECT_EQ(m.vp.YOffset(), 0);
}

TEST_F(UpdateTest, FileChangeRestartsTheScanInEveryState) {
  // Held separately because the restart gives the model a new token, while this one still belongs
  // to the first scan.
  const std::stop_token first = m.scanCtx;
  EXPECT_TRUE(Update(m, fileChangedMsg{"docs/a.md"}));
  EXPECT_TRUE(first.stop_requested());
  EXPECT_EQ(m.lines, std::vector<std::string>{"🔄 File changed: docs/a.md"});

  Update(m, crawlDoneMsg{m.scanGen});
  ASSERT_TRUE(m.done);
  EXPECT_TRUE(Update(m, fileChangedMsg{"docs/.korvelignore"}));
  EXPECT_FALSE(m.done);
  EXPECT_EQ(m.lines, std::vector<std::string>{"⚙️  .korvelignore changed: docs/.korvelignore"});
  // Only the exact name counts.
  Update(m, fileChangedMsg{"docs/x.korvelignore"});
  EXPECT_EQ(m.lines, std::vector<std::string>{"🔄 File changed: docs/x.korvelignore"});
}

TEST_F(UpdateTest, WatchErrorIsLogged) {
  // The error only adds a line; no command follows it.
  EXPECT_FALSE(Update(m, watchErrorMsg{Error{"inotify_init1: too many open files"}}));
  EXPECT_EQ(m.lines.back(), "❌ Watch error: inotify_init1: too many open files");
}

TEST_F(UpdateTest, LogLinesCarryNoControlCharacterFromOutside) {
  // Every way outside text reaches the log: a result's URL, a walked file's name, a changed
  // path and a watch error. Tab stays.
  const std::string forged = "a\n\r\x1b[2J\x7f\tb";
  // Newline, carriage return, escape and delete each become one U+FFFD. Without the escape byte,
  // "[2J" is ordinary text and cannot clear the screen, and without the newline a name cannot fake
  // a log line of its own.
  const std::string shown = "a\uFFFD\uFFFD\uFFFD[2J\uFFFD\tb";
  Update(m, linkResultMsg{m.scanGen, result(forged, false, 404)});
  EXPECT_EQ(m.lines.back(), "❌ 404 " + shown);
  Update(m, scanLogMsg{m.scanGen, {"📄 " + forged}, 1});
  EXPECT_EQ(m.lines.back(), "📄 " + shown);
  Update(m, watchErrorMsg{Error{forged}});
  EXPECT_EQ(m.lines.back(), "❌ Watch error: " + shown);
  // Sent last because a file change clears the log, which leaves its own line as the only one.
  Update(m, fileChangedMsg{forged});
  EXPECT_EQ(m.lines, std::vector<std::string>{"🔄 File changed: " + shown});
}

TEST_F(UpdateTest, CrawlDoneWritesFilesAndQuitsOutsideWatchMode) {
  EXPECT_TRUE(isQuit(Update(m, crawlDoneMsg{m.scanGen})));
  EXPECT_TRUE(m.done);
  EXPECT_NE(m.finishedAt, Clock::time_point{});
  EXPECT_FALSE(m.results);
  // The paths are recorded when the run ends, and both files exist by the time Update returns.
  EXPECT_EQ(m.jsonPath, m.jsonOut);
  EXPECT_EQ(m.mdPath, m.mdOut);
  EXPECT_TRUE(std::filesystem::exists(m.jsonOut));
  EXPECT_TRUE(std::filesystem::exists(m.mdOut));
  // A run that ended before the first tick.
  EXPECT_EQ(m.lowRPS, -1);
  EXPECT_EQ(m.peakRPS, 0);
}

TEST_F(UpdateTest, CrawlDoneArmsAWatcherInWatchMode) {
  // Set after Init, so no watcher was started there and the one tested is armed by the end of the
  // crawl.
  m.watchMode = true;
  const Cmd next = Update(m, crawlDoneMsg{m.scanGen});
  ASSERT_TRUE(next);
  // Writes until the watcher, armed on its own thread, has seen one.
  const Msg msg = testing::runWhileWriting(next, [&] { dir.Write("tree/a.md", "x"); });
  ASSERT_TRUE(std::any_cast<fileChangedMsg>(&msg));
  // The reported path is the root as given to the model plus the file's path below it.
  EXPECT_EQ(std::any_cast<fileChangedMsg>(msg).path, m.rootPath + "/a.md");
}

}  // namespace
}  // namespace korvel::tui
