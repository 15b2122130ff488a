#include "tui/scan.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tui/app_loop.h"

namespace korvel::tui {
namespace {

using korvel::testing::TempDir;

void newQueues(model& m) {
  m.results = std::make_shared<Channel<web::Result>>(256);
  m.stats = std::make_shared<Channel<web::Stats>>(64);
}

// Every message one scan's waits yield, reissuing the wait as Update does, until the end.
std::vector<Msg> drain(const model& m) {
  std::vector<Msg> msgs;
  for (;;) {
    msgs.push_back(waitForEvent(m)(std::stop_token{}));
    if (std::any_cast<crawlDoneMsg>(&msgs.back())) return msgs;
  }
}

TEST(Scan, LogsEveryFileThenTheEndInOrder) {
  TempDir dir;
  dir.Write("a.md", "no links");
  dir.Write("b/c.txt", "none either");
  // File lines name files relative to the working directory.
  korvel::testing::ScopedCwd cwd(dir.path());
  model m = testing::newModel(".", "", "");
  newQueues(m);
  startScan(m);
  std::vector<std::string> lines;
  std::int64_t files = 0;
  for (const Msg& msg : drain(m)) {
    if (const auto* log = std::any_cast<scanLogMsg>(&msg)) {
      EXPECT_EQ(log->gen, m.scanGen);
      lines.insert(lines.end(), log->lines.begin(), log->lines.end());
      files += log->files;
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"🔍 Scanning files...", "📄 a.md", "📄 b/c.txt",
                                             "✅ File scanning complete: 2 files scanned",
                                             "🌐 Checking URLs..."}));
  EXPECT_EQ(files, 2);
  EXPECT_TRUE(m.scanComplete->WaitFor(std::chrono::seconds(10)));
  EXPECT_TRUE(m.scanCtx.stop_requested());  // a scan cancels its own token when it ends
}

TEST(Scan, ASupersededScanStillEndsItsWaits) {
  TempDir dir;
  for (int i = 0; i < 200; ++i) dir.Write("f" + std::to_string(i) + ".md", "text");
  model m = testing::newModel(dir.path().string(), "", "");
  newQueues(m);
  startScan(m);
  const model first = m;
  newQueues(m);
  startScan(m);
  EXPECT_TRUE(first.scanCtx.stop_requested());
  EXPECT_EQ(m.scanGen, first.scanGen + 1);
  // The first scan's wait ends (its queues are closed) with messages of its own generation.
  for (const Msg& msg : drain(first)) {
    if (const auto* log = std::any_cast<scanLogMsg>(&msg)) {
      EXPECT_EQ(log->gen, first.scanGen);
    }
    if (const auto* done = std::any_cast<crawlDoneMsg>(&msg)) {
      EXPECT_EQ(done->gen, first.scanGen);
    }
  }
  EXPECT_TRUE(first.scanComplete->WaitFor(std::chrono::seconds(10)));
  drain(m);
}

}  // namespace
}  // namespace korvel::tui
