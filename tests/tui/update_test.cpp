/*
 * Drives the model of the text UI by hand: a test sends messages to Update, then checks the fields
 * it left, the command it returned or the screen drawn from it. The fixture runs Init first, so
 * the model already has a scan generation and a stop source. Messages from a scan carry that
 * generation, and the tests read m_.scanGen when sending, because a file change or a rescan raises
 * it and makes older messages stale. Returned commands do nothing until run, which the tests do
 * only where the resulting message matters.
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
using testing::NewModel;
using testing::RunNow;

// err is independent of ok and status, so a test can build the mixed case of ok with an error,
// which has to count as a failure.
web::Result ResultOf(std::string url, bool ok, std::int64_t status,
                     std::optional<web::UrlError> err = std::nullopt) {
  web::Result r;
  r.URL = std::move(url);
  r.OK = ok;
  r.Status = status;
  r.Err = std::move(err);
  r.Method = "GET";
  return r;
}

web::UrlError Refused() {
  return web::UrlError{"", "", "connection refused", false};
}

// A model after Init, scanning an empty tree and writing its files under the temp dir.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tree gets a directory of its own so that the two output files lie beside it and not
    // inside the scanned root.
    std::filesystem::create_directory(dir_.Path() / "tree");
    m_ = NewModel((dir_.Path() / "tree").string(), (dir_.Path() / "out.json").string(),
                  (dir_.Path() / "out.md").string());
    // Kept so that the test of Init can run it; the other tests send their messages themselves.
    initCmd_ = Init(m_);
  }

  // Runs the command to obtain its message. The pointer form of any_cast yields null for another
  // type or an empty message, so those give false instead of throwing.
  static bool IsQuit(const Cmd& cmd) {
    const Msg msg = RunNow(cmd);
    return std::any_cast<QuitMsg>(&msg) != nullptr;
  }

  // Declared first and so destroyed last, after the model and the command made from its paths.
  TempDir dir_;
  model m_;
  Cmd initCmd_;
};

TEST(StatusEmoji, PassedOnlyWhenOkWithoutError) {
  EXPECT_EQ(statusEmoji(ResultOf("u", true, 200)), "✅");
  // An error outweighs OK: even with status 200 this result gets the cross.
  EXPECT_EQ(statusEmoji(ResultOf("u", true, 200, Refused())), "❌");
  EXPECT_EQ(statusEmoji(ResultOf("u", false, 404)), "❌");
  EXPECT_EQ(statusEmoji(ResultOf("u", false, 0, Refused())), "❌");
}

TEST_F(UpdateTest, InitSetsUpTheFirstScan) {
  // -1 marks that no rate has been measured yet; 0 would look like a real low. The first tick
  // replaces it.
  EXPECT_EQ(m_.lowRPS, -1);
  EXPECT_EQ(m_.peakRPS, 0);
  ASSERT_TRUE(m_.results && m_.stats);
  EXPECT_EQ(m_.results->Capacity(), 256u);
  EXPECT_EQ(m_.stats->Capacity(), 64u);
  EXPECT_EQ(m_.scanGen, 1u);
  EXPECT_TRUE(m_.scanCancel.has_value());
  EXPECT_FALSE(m_.done);
  EXPECT_LE(Clock::now() - m_.started, std::chrono::seconds(5));
  const Msg batch = RunNow(initCmd_);
  ASSERT_TRUE(std::any_cast<BatchMsg>(&batch));
  EXPECT_EQ(std::any_cast<BatchMsg>(batch).cmds.size(), 3u);  // spinner, wait, tick

  // A second model with watch mode on, since the fixture's model runs without it. The batch grows
  // from three commands to four.
  model watching = NewModel(m_.rootPath, m_.jsonOut, m_.mdOut, {"**/*"}, true);
  const Msg watchBatch = RunNow(Init(watching));
  EXPECT_EQ(std::any_cast<BatchMsg>(watchBatch).cmds.size(), 4u);  // and the watcher
  // This model has its own scan, so it is asked to stop here.
  watching.scanCancel->request_stop();
}

TEST_F(UpdateTest, ResultsBecomeLinesAndCounts) {
  const web::Result results[] = {
      ResultOf("https://a.test/", true, 200),
      ResultOf("https://b.test/", false, 404),
      ResultOf("https://c.test/", false, 0, Refused()),
      ResultOf("https://d.test/", true, 200, Refused()),
  };
  // The returned command must not be empty: it is the wait for the next message, and without it
  // later results would not be received.
  for (const auto& r : results) EXPECT_TRUE(Update(m_, linkResultMsg{m_.scanGen, r}));
  // The status is right-aligned in three columns, so 0 is padded to "  0" and the URLs line up.
  EXPECT_EQ(m_.lines, (std::vector<std::string>{"✅ 200 https://a.test/", "❌ 404 https://b.test/",
                                                "❌   0 https://c.test/", "❌ 200 https://d.test/"}));
  EXPECT_EQ(m_.total, 4);
  // Only the first result passes. The last has OK set but carries an error, so it goes to fail,
  // and 1 + 3 still equals the total of 4.
  EXPECT_EQ(m_.ok, 1);
  EXPECT_EQ(m_.fail, 3);
  ASSERT_EQ(m_.allResults.size(), 4u);
  EXPECT_EQ(m_.allResults[2].URL, "https://c.test/");
}

TEST_F(UpdateTest, ScanLogAndSnapshotsReissueTheWait) {
  // The file count comes from the message and not from its lines: three lines arrive here but only
  // 2 files are counted.
  EXPECT_TRUE(Update(m_, scanLogMsg{m_.scanGen, {"🔍 Scanning files...", "📄 a.md", "📄 b.md"}, 2}));
  EXPECT_EQ(m_.filesScanned, 2);
  EXPECT_EQ(m_.lines.back(), "📄 b.md");
  EXPECT_TRUE(Update(m_, statsMsg{m_.scanGen, web::Stats{10, 5}}));
  EXPECT_EQ(m_.pending, 10);
  EXPECT_EQ(m_.processed, 5);
}

TEST_F(UpdateTest, StaleMessagesChangeNothing) {
  const std::uint64_t old = m_.scanGen;
  // Starting a new scan is what makes the old generation stale; nothing has been sent under it
  // yet.
  Update(m_, fileChangedMsg{"a.md"});
  ASSERT_EQ(m_.scanGen, old + 1);
  // Taken after the change, because the change itself rewrites the log.
  const auto linesBefore = m_.lines;
  // The command is empty as well: reissuing the wait for a stale message would add a second wait
  // to the one the new scan has.
  EXPECT_FALSE(Update(m_, linkResultMsg{old, ResultOf("https://a.test/", false, 500)}));
  EXPECT_FALSE(Update(m_, statsMsg{old, web::Stats{3, 9}}));
  EXPECT_FALSE(Update(m_, scanLogMsg{old, {"✅ File scanning complete: 9 files scanned"}, 9}));
  EXPECT_FALSE(Update(m_, crawlDoneMsg{old}));
  EXPECT_EQ(m_.lines, linesBefore);
  EXPECT_EQ(m_.total, 0);
  EXPECT_EQ(m_.processed, 0);
  EXPECT_EQ(m_.filesScanned, 0);
  EXPECT_FALSE(m_.done);
  // A stale end of crawl must not write the files either, or the old scan's results would pass for
  // the new one's.
  EXPECT_FALSE(std::filesystem::exists(m_.jsonOut));
}

TEST_F(UpdateTest, TicksMeasureTheRate) {
  struct Step {
    std::int64_t processed;
    double rps, peak, low;
  };
  // The rate is processed minus lastProcessed: 5-0=5, 5-5=0, 12-5=7, 20-12=8. The peak holds at 5
  // through the idle tick, and the low stays at 0 once it gets there. The ticks follow one another
  // at once, yet the rates are plain differences, so the time between ticks does not enter.
  const Step steps[] = {{5, 5, 5, 5}, {5, 0, 5, 0}, {12, 7, 7, 0}, {20, 8, 8, 0}};
  for (const Step& s : steps) {
    Update(m_, statsMsg{m_.scanGen, web::Stats{0, s.processed}});
    EXPECT_TRUE(Update(m_, tickMsg{Clock::now()}));
    EXPECT_EQ(m_.rps, s.rps);
    EXPECT_EQ(m_.peakRPS, s.peak);
    EXPECT_EQ(m_.lowRPS, s.low);
    EXPECT_EQ(m_.lastProcessed, s.processed);
  }
}

TEST_F(UpdateTest, WindowSizeSetsViewportAndBar) {
  struct Case {
    int w, h, vpHeight, barWidth;
  };
  // The log gets the window height less 7 rows, but at least 3: 24 gives 17, 12 gives 5, and 8
  // would give 1 but is raised to 3. The bar gets the width less 4, but at least 10: 80 gives 76,
  // and 8 would give 4 but becomes 10.
  for (const Case c : {Case{80, 24, 17, 76}, Case{40, 12, 5, 36}, Case{8, 3, 3, 10},
                       Case{120, 10, 3, 116}, Case{120, 8, 3, 116}}) {
    EXPECT_FALSE(Update(m_, WindowSizeMsg{c.w, c.h}));
    EXPECT_EQ(m_.vp.Width(), c.w);
    EXPECT_EQ(m_.vp.Height(), c.vpHeight);
    EXPECT_EQ(m_.prog.Width(), c.barWidth);
  }
  // The log reaches the view once it has a size.
  Update(m_, scanLogMsg{m_.scanGen, {"📄 a.md", "📄 b.md"}, 2});
  // The last size left a view of 3 rows, so two lines are followed by an empty third one, hence
  // the final newline.
  EXPECT_EQ(m_.vp.View().Plain(), "📄 a.md\n📄 b.md\n");
}

TEST_F(UpdateTest, KeysOtherThanTheFourChangeNothing) {
  Update(m_, WindowSizeMsg{80, 24});
  Update(m_, linkResultMsg{m_.scanGen, ResultOf("https://a.test/", false, 404)});
  const std::string before = View(m_).Plain();
  // Keys are matched exactly: capitals and alt combinations are not the plain letters. Comparing
  // the whole screen also catches changes to fields not named here.
  for (const char* key : {"x", "alt+q", "up", "enter", "R", "F", "Q"}) {
    EXPECT_FALSE(Update(m_, KeyMsg{key})) << key;
    EXPECT_EQ(View(m_).Plain(), before) << key;
  }
  EXPECT_FALSE(m_.showFail);
}

TEST_F(UpdateTest, FTogglesTheFailuresOnlyLog) {
  Update(m_, WindowSizeMsg{80, 24});
  Update(m_, scanLogMsg{m_.scanGen, {"📄 a.md"}, 1});
  Update(m_, linkResultMsg{m_.scanGen, ResultOf("https://a.test/", false, 404)});
  EXPECT_FALSE(Update(m_, KeyMsg{"f"}));
  EXPECT_TRUE(m_.showFail);
  // With the filter on, the file line is gone and the failure moves to the top row; switching it
  // off brings the file line back.
  EXPECT_EQ(m_.vp.View().lines.front().front().text, "❌ 404 https://a.test/");
  Update(m_, KeyMsg{"f"});
  EXPECT_FALSE(m_.showFail);
  EXPECT_EQ(m_.vp.View().lines.front().front().text, "📄 a.md");
}

TEST_F(UpdateTest, QuitCancelsTheScanAndWritesNothing) {
  for (const char* key : {"q", "ctrl+c"}) {
    model copy = m_;
    // Taken before the key is sent, so the check does not depend on what Update leaves in the
    // model. A token sees a stop request made later through its source.
    const std::stop_token scan = copy.scanCtx;
    EXPECT_TRUE(IsQuit(Update(copy, KeyMsg{key}))) << key;
    EXPECT_TRUE(scan.stop_requested()) << key;
  }
  EXPECT_FALSE(std::filesystem::exists(m_.jsonOut));
  EXPECT_FALSE(std::filesystem::exists(m_.mdOut));
}

TEST_F(UpdateTest, RescanKeyOnlyAfterTheRun) {
  Update(m_, scanLogMsg{m_.scanGen, {"📄 a.md"}, 1});
  // While the scan runs, the key is ignored: no command, no new log line and the same generation.
  EXPECT_FALSE(Update(m_, KeyMsg{"r"}));
  EXPECT_EQ(m_.lines, std::vector<std::string>{"📄 a.md"});
  EXPECT_EQ(m_.scanGen, 1u);

  // Three processed and one tick set both peak and low to 3, and pending to 7, so the checks after
  // the rescan can tell kept values from reset ones.
  Update(m_, statsMsg{m_.scanGen, web::Stats{7, 3}});
  Update(m_, tickMsg{Clock::now()});
  Update(m_, linkResultMsg{m_.scanGen, ResultOf("https://a.test/", false, 404)});
  Update(m_, KeyMsg{"f"});
  EXPECT_TRUE(IsQuit(Update(m_, crawlDoneMsg{m_.scanGen})));
  ASSERT_TRUE(m_.done);
  const std::string jsonPath = m_.jsonPath;

  EXPECT_TRUE(Update(m_, KeyMsg{"r"}));
  // A rescan starts a new log with this one line; the lines of the finished run are dropped.
  EXPECT_EQ(m_.lines, std::vector<std::string>{"🔄 Manual rescan triggered"});
  EXPECT_EQ(m_.scanGen, 2u);
  EXPECT_FALSE(m_.done);
  EXPECT_EQ(m_.finishedAt, Clock::time_point{});
  // Counts do not go below zero, so a sum of 0 means that each of the six was reset.
  EXPECT_EQ(m_.total + m_.ok + m_.fail + m_.processed + m_.lastProcessed + m_.filesScanned, 0);
  EXPECT_TRUE(m_.allResults.empty());
  ASSERT_TRUE(m_.results && m_.stats);
  // Kept across scans: the last snapshot's pending, the rates, the paths and the switch.
  EXPECT_EQ(m_.pending, 7);
  EXPECT_EQ(m_.peakRPS, 3);
  EXPECT_EQ(m_.lowRPS, 3);
  EXPECT_EQ(m_.jsonPath, jsonPath);
  EXPECT_TRUE(m_.showFail);
  EXPECT_EQ(m_.vp.YOffset(), 0);
}

TEST_F(UpdateTest, FileChangeRestartsTheScanInEveryState) {
  const std::stop_token first = m_.scanCtx;
  EXPECT_TRUE(Update(m_, fileChangedMsg{"docs/a.md"}));
  // The old scan has to be cancelled, not just outdated, or it would go on working beside the new
  // one.
  EXPECT_TRUE(first.stop_requested());
  EXPECT_EQ(m_.lines, std::vector<std::string>{"🔄 File changed: docs/a.md"});

  // Finishes the second scan, to show that a change restarts from the done state too.
  Update(m_, crawlDoneMsg{m_.scanGen});
  ASSERT_TRUE(m_.done);
  EXPECT_TRUE(Update(m_, fileChangedMsg{"docs/.korvelignore"}));
  EXPECT_FALSE(m_.done);
  EXPECT_EQ(m_.lines,
            std::vector<std::string>{"⚙️  .korvelignore changed: docs/.korvelignore"});
  // Only the exact name counts.
  Update(m_, fileChangedMsg{"docs/x.korvelignore"});
  EXPECT_EQ(m_.lines, std::vector<std::string>{"🔄 File changed: docs/x.korvelignore"});
}

TEST_F(UpdateTest, WatchErrorIsLogged) {
  // No command comes back: the error is shown, but it neither quits nor starts a scan.
  EXPECT_FALSE(Update(m_, watchErrorMsg{Error{"inotify_init1: too many open files"}}));
  EXPECT_EQ(m_.lines.back(), "❌ Watch error: inotify_init1: too many open files");
}

TEST_F(UpdateTest, LogLinesCarryNoControlCharacterFromOutside) {
  // Every way outside text reaches the log: a result's URL, a walked file's name, a changed
  // path and a watch error. Tab stays.
  const std::string forged = "a\n\r\x1b[2J\x7f\tb";
  // One replacement mark stands for each of newline, carriage return, escape and delete. The "[2J"
  // stays as harmless text once its escape character is gone.
  const std::string shown = "a\uFFFD\uFFFD\uFFFD[2J\uFFFD\tb";
  Update(m_, linkResultMsg{m_.scanGen, ResultOf(forged, false, 404)});
  EXPECT_EQ(m_.lines.back(), "❌ 404 " + shown);
  Update(m_, scanLogMsg{m_.scanGen, {"📄 " + forged}, 1});
  EXPECT_EQ(m_.lines.back(), "📄 " + shown);
  Update(m_, watchErrorMsg{Error{forged}});
  EXPECT_EQ(m_.lines.back(), "❌ Watch error: " + shown);
  Update(m_, fileChangedMsg{forged});
  // A file change restarts the log, so the whole list is compared and not just its last line.
  EXPECT_EQ(m_.lines, std::vector<std::string>{"🔄 File changed: " + shown});
}

TEST_F(UpdateTest, CrawlDoneWritesFilesAndQuitsOutsideWatchMode) {
  EXPECT_TRUE(IsQuit(Update(m_, crawlDoneMsg{m_.scanGen})));
  EXPECT_TRUE(m_.done);
  EXPECT_NE(m_.finishedAt, Clock::time_point{});
  EXPECT_FALSE(m_.results);
  // The paths are recorded when the files are written, and the summary shows them.
  EXPECT_EQ(m_.jsonPath, m_.jsonOut);
  EXPECT_EQ(m_.mdPath, m_.mdOut);
  EXPECT_TRUE(std::filesystem::exists(m_.jsonOut));
  EXPECT_TRUE(std::filesystem::exists(m_.mdOut));
  // A run that ended before the first tick.
  EXPECT_EQ(m_.lowRPS, -1);
  EXPECT_EQ(m_.peakRPS, 0);
}

TEST_F(UpdateTest, CrawlDoneArmsAWatcherInWatchMode) {
  // Set after Init, so no watcher is running yet and the one that reports below comes from the end
  // of the crawl.
  m_.watchMode = true;
  const Cmd next = Update(m_, crawlDoneMsg{m_.scanGen});
  ASSERT_TRUE(next);
  // Writes until the watcher, armed on its own thread, has seen one.
  const Msg msg = testing::RunWhileWriting(next, [&] { dir_.Write("tree/a.md", "x"); });
  ASSERT_TRUE(std::any_cast<fileChangedMsg>(&msg));
  EXPECT_EQ(std::any_cast<fileChangedMsg>(msg).path, m_.rootPath + "/a.md");
}

}  // namespace
}  // namespace korvel::tui
