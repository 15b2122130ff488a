// The interactive mode end to end without a terminal: Init, the scans, the engine against a
// local server, Update and the result files, driven as the program's loop drives them.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"
#include "tui/app_loop.h"

namespace korvel::tui {
namespace {

using korvel::testing::TempDir;
using testing::appLoop;
using testing::newModel;
using namespace std::chrono_literals;

// A server on 127.0.0.1: /ok answers 200, /slow 200 after a second and a half, the rest 404.
class localServer {
 public:
  localServer() {
    server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("slow", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
  }
  ~localServer() { server_.stop(); }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::jthread thread_;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool hasLine(const model& m, std::string_view line) {
  return std::find(m.lines.begin(), m.lines.end(), line) != m.lines.end();
}

std::size_t indexOf(const model& m, std::string_view line) {
  return static_cast<std::size_t>(std::find(m.lines.begin(), m.lines.end(), line) -
                                  m.lines.begin());
}

class AppTest : public ::testing::Test {
 protected:
  std::string tree() const { return (dir.path() / "tree").string(); }
  std::string out(const char* name) const { return (dir.path() / name).string(); }

  localServer server;
  TempDir dir;
};

TEST_F(AppTest, ARunEndsByItselfAndLeavesItsFiles) {
  dir.Write("tree/a.md", "see " + server.url("/ok") + " and " + server.url("/missing") + "\n");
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
  for (std::size_t i = 1; i < complete; ++i) EXPECT_TRUE(m.lines[i].starts_with("📄 ")) << i;
  EXPECT_TRUE(hasLine(m, "✅ 200 " + server.url("/ok")));
  EXPECT_TRUE(hasLine(m, "❌ 404 " + server.url("/missing")));
  EXPECT_EQ(m.lines.size(), checking + 3);
  EXPECT_EQ(m.filesScanned, 2);
  EXPECT_EQ(m.total, 2);
  EXPECT_EQ(m.ok, 1);
  EXPECT_EQ(m.fail, 1);

  const auto doc = nlohmann::json::parse(slurp(out("out.json")));
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["URL"], server.url("/missing"));
  EXPECT_EQ(doc[0]["Status"], 404);
  EXPECT_NE(slurp(out("out.md")).find(server.url("/missing")), std::string::npos);
}

TEST_F(AppTest, ATreeWithoutUrlsEndsWithZeroCounts) {
  dir.Write("tree/a.md", "nothing to check\n");
  model m = newModel(tree(), out("out.json"), out("out.md"));
  appLoop loop(m);
  loop.Start();
  ASSERT_TRUE(loop.RunToQuit());
  EXPECT_EQ(m.total, 0);
  EXPECT_EQ(slurp(out("out.json")), "null\n");
  EXPECT_NE(slurp(out("out.md")).find("No issues found."), std::string::npos);
}

TEST_F(AppTest, QuittingEarlyWritesNoFile) {
  dir.Write("tree/a.md", server.url("/slow") + "\n");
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

TEST_F(AppTest, AChangeSupersedesTheRunningScan) {
  dir.Write("tree/a.md", server.url("/slow") + " " + server.url("/ok") + "\n");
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

TEST_F(AppTest, WatchModeRescansOnAWriteButNotOnItsOwnFiles) {
  dir.Write("tree/a.md", server.url("/ok") + "\n");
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
  for (int i = 0; i < 30 && !rescanned(m); ++i) {
    std::ofstream("a.md", std::ios::app) << "\n";
    loop.RunUntil(rescanned, 1s);
  }
  ASSERT_TRUE(rescanned(m));
  EXPECT_EQ(m.lines.front(), "🔄 File changed: a.md");
  ASSERT_TRUE(loop.RunUntil([](const model& s) { return s.done; }));
  EXPECT_EQ(m.total, 1);
  EXPECT_EQ(m.ok, 1);
}

}  // namespace
}  // namespace korvel::tui
