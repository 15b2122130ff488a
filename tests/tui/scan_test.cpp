#include "tui/scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "support/http_server.h"
#include "support/temp_dir.h"
#include "tui/app_loop.h"

namespace korvel::tui {
namespace {

using korvel::testing::HttpServer;
using korvel::testing::TempDir;

void NewQueues(model& m) {
  m.results = std::make_shared<Channel<web::Result>>(256);
  m.stats = std::make_shared<Channel<web::Stats>>(64);
}

// Every message one scan's waits yield, reissuing the wait as Update does, until the end.
std::vector<Msg> Drain(const model& m) {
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
  korvel::testing::ScopedCwd cwd(dir.Path());
  model m = testing::NewModel(".", "", "");
  NewQueues(m);
  startScan(m);
  std::vector<std::string> lines;
  std::int64_t files = 0;
  for (const Msg& msg : Drain(m)) {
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

TEST(Scan, LeavesItsOwnResultFilesOut) {
  TempDir dir;
  const std::string url = "http://127.0.0.1:9/a";
  dir.Write("a.md", url + "\n");
  // Result files of an earlier run: the default JSON name and the given report path.
  dir.Write("results.json", url + " http://127.0.0.1:9/only-in-results\n");
  dir.Write("out/r.md", url + " http://127.0.0.1:9/only-in-report\n");
  // A name that merely starts like a reference to a result file is a source.
  dir.Write("results.json|3|4.md", url + "\n");
  korvel::testing::ScopedCwd cwd(dir.Path());
  model m = testing::NewModel(".", "", "out/./r.md");
  NewQueues(m);
  startScan(m);
  std::vector<std::string> lines;
  std::vector<web::Result> results;
  for (const Msg& msg : Drain(m)) {
    if (const auto* log = std::any_cast<scanLogMsg>(&msg)) {
      lines.insert(lines.end(), log->lines.begin(), log->lines.end());
    }
    if (const auto* r = std::any_cast<linkResultMsg>(&msg)) results.push_back(r->res);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "🔍 Scanning files...", "📄 a.md", "📄 results.json|3|4.md",
                       "✅ File scanning complete: 2 files scanned", "🌐 Checking URLs..."}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].URL, url);
  EXPECT_EQ(results[0].Sources, (std::vector<std::string>{"a.md|1|1", "results.json|3|4.md|1|1"}));
}

// Only a failure's references are shown and written; a passing result carries none.
TEST(Scan, OnlyFailuresCarryTheirSources) {
  HttpServer server({{"GET", "/ok", [](const httplib::Request&, httplib::Response& res) {
                        res.set_content("ok", "text/plain");
                      }}});
  TempDir dir;
  dir.Write("a.md", server.URL("/ok") + " " + server.URL("/missing") + "\n");
  dir.Write("b/c.md", "\n  " + server.URL("/missing") + " " + server.URL("/ok") + "\n");
  korvel::testing::ScopedCwd cwd(dir.Path());
  model m = testing::NewModel(".", "", "");
  NewQueues(m);
  startScan(m);
  std::map<std::string, std::optional<std::vector<std::string>>> sources;
  for (const Msg& msg : Drain(m)) {
    if (const auto* r = std::any_cast<linkResultMsg>(&msg)) sources[r->res.URL] = r->res.Sources;
  }
  const std::size_t missingCol = server.URL("/ok").size() + 2;
  EXPECT_EQ(sources,
            (std::map<std::string, std::optional<std::vector<std::string>>>{
                {server.URL("/ok"), std::nullopt},
                {server.URL("/missing"),
                 std::vector<std::string>{fmt::format("a.md|1|{}", missingCol), "b/c.md|2|3"}}}));
}

TEST(Scan, ASupersededScanStillEndsItsWaits) {
  TempDir dir;
  for (int i = 0; i < 200; ++i) dir.Write("f" + std::to_string(i) + ".md", "text");
  model m = testing::NewModel(dir.Path().string(), "", "");
  NewQueues(m);
  startScan(m);
  const model first = m;
  NewQueues(m);
  startScan(m);
  EXPECT_TRUE(first.scanCtx.stop_requested());
  EXPECT_EQ(m.scanGen, first.scanGen + 1);
  // The first scan's wait ends (its queues are closed) with messages of its own generation.
  for (const Msg& msg : Drain(first)) {
    if (const auto* log = std::any_cast<scanLogMsg>(&msg)) {
      EXPECT_EQ(log->gen, first.scanGen);
    }
    if (const auto* done = std::any_cast<crawlDoneMsg>(&msg)) {
      EXPECT_EQ(done->gen, first.scanGen);
    }
  }
  EXPECT_TRUE(first.scanComplete->WaitFor(std::chrono::seconds(10)));
  Drain(m);
}

}  // namespace
}  // namespace korvel::tui
