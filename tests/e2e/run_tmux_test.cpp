// `korvel run` in a real terminal: a tmux server of its own drives the built binary on a
// fixture tree whose links point at a local server.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "e2e/local_server.h"
#include "e2e/process.h"
#include "support/temp_dir.h"

namespace {

using korvel::testing::LocalServer;
using korvel::testing::TempDir;
using namespace std::chrono_literals;

struct runResult {
  int status = -1;
  std::string output;
};

// Runs a shell command and returns its exit status and standard output.
runResult shell(const std::string& command) {
  runResult r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls until `done` holds; false after the limit.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A tmux server on a socket of its own, with one session of `width` x `height` cells running
// `command` in `dir`. When the command ends the pane prints its exit status and stays open.
class tmuxSession {
 public:
  tmuxSession(const std::filesystem::path& dir, const std::string& command, int width = 100,
              int height = 30)
      : socket_("korvel-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++count_)) {
    const std::string wrapped = command + "; echo \"exit status $?\"; exec sleep 600";
    started_ = tmux(fmt::format("-f /dev/null new-session -d -s main -x {} -y {} -c '{}' '{}'",
                                width, height, dir.string(), wrapped))
                   .status == 0;
  }
  ~tmuxSession() { tmux("kill-server"); }

  bool Started() const { return started_; }
  std::string Screen() const { return tmux("capture-pane -p -N -t main").output; }
  bool Shows(std::string_view text) const { return Screen().find(text) != std::string::npos; }
  bool AlternateScreen() const {
    return tmux("display-message -p -t main '#{alternate_on}'").output.starts_with("1");
  }
  void Keys(const std::string& keys) const { tmux("send-keys -t main " + keys); }

 private:
  runResult tmux(const std::string& args) const {
    return shell("env -u TMUX tmux -L " + socket_ + " " + args + " 2>/dev/null");
  }

  static inline int count_ = 0;
  std::string socket_;
  bool started_ = false;
};

class RunTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("a.md", "see " + server.Url("/ok") + " and " + server.Url("/missing") + "\n");
    dir.Write("docs/b.txt", "no links\n");
  }

  LocalServer server;
  TempDir dir;
};

TEST_F(RunTmux, QuitsByItselfAndLeavesItsFiles) {
  tmuxSession tmux(dir.path(), std::string(KORVEL_BIN) + " run");
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(eventually([&] { return tmux.Shows("exit status"); })) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("exit status 0")) << tmux.Screen();
  EXPECT_FALSE(tmux.AlternateScreen());

  const auto doc = nlohmann::json::parse(slurp(dir.path() / "results.json"));
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["URL"], server.Url("/missing"));
  const std::string report = slurp(dir.path() / "results.md");
  EXPECT_NE(report.find("- **Fail**: 1"), std::string::npos) << report;
  EXPECT_NE(report.find(server.Url("/missing")), std::string::npos) << report;
}

// A server on 127.0.0.1 whose every answer waits until the test releases it, so that a scan
// stays in progress as long as the test needs.
class heldServer {
 public:
  heldServer() {
    server_.Get(R"(/.*)", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      released_.wait_for(lock, 60s, [this] { return release_; });
      res.set_content("ok\n", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~heldServer() {
    {
      std::lock_guard lock(mu_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::mutex mu_;
  std::condition_variable released_;
  bool release_ = false;
  int port_ = 0;
  std::jthread thread_;
};

TEST(RunTmuxLayout, HeaderAndKeyHelpStayOnScreenWhileAScanRuns) {
  heldServer server;
  TempDir dir;
  std::string links;
  for (int i = 0; i < 40; ++i) links += server.Url("/held/" + std::to_string(i)) + "\n";
  dir.Write("a.md", links);
  for (int i = 0; i < 40; ++i) dir.Write("docs/f" + std::to_string(i) + ".md", "no links\n");
  for (const auto& [width, height] : {std::pair{80, 24}, std::pair{40, 12}}) {
    tmuxSession tmux(dir.path(), std::string(KORVEL_BIN) + " run", width, height);
    ASSERT_TRUE(tmux.Started());
    ASSERT_TRUE(eventually([&] { return tmux.Shows("Checking URLs"); })) << tmux.Screen();
    const std::string screen = tmux.Screen();
    EXPECT_TRUE(tmux.Shows(" Scanning . ")) << screen;
    EXPECT_TRUE(tmux.Shows("Controls: [q] quit  [f] toggle fails"))
        << width << "x" << height << "\n"
        << screen;
    tmux.Keys("q");
    ASSERT_TRUE(eventually([&] { return tmux.Shows("exit status"); })) << tmux.Screen();
  }
}

TEST(RunTmuxForged, FileNamesFromOutsideFormNoEntryAndNoLink) {
  LocalServer server;
  TempDir dir;
  dir.Write("a\n- 404 GET forged \u2014 x.md", server.Url("/missing/1") + "\n");
  dir.Write("a](http:%2F%2Fx)[b.md", server.Url("/missing/2") + "\n");
  tmuxSession tmux(dir.path(), std::string(KORVEL_BIN) + " run");
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(eventually([&] { return tmux.Shows("exit status"); })) << tmux.Screen();

  const std::string report = slurp(dir.path() / "results.md");
  const std::string entries = report.substr(report.find("### Failures by URL\n\n") + 21);
  EXPECT_EQ(entries, "- 404 GET `" + server.Url("/missing/1") + "` \u2014 \n" +
                         "  - [a\uFFFD- 404 GET forged \u2014 x.md]"
                         "(a%0A-%20404%20GET%20forged%20\u2014%20x.md#L1)\n" +
                         "- 404 GET `" + server.Url("/missing/2") + "` \u2014 \n" +
                         "  - [a\\](http:%2F%2Fx)\\[b.md](a]%28http:%2F%2Fx%29[b.md#L1)\n")
      << report;
}

TEST_F(RunTmux, WatchModeRescansAfterAWriteAndQuitsOnQ) {
  tmuxSession tmux(dir.path(), std::string(KORVEL_BIN) + " run --watch");
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(eventually([&] { return tmux.Shows("[r] rescan"); })) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows(" Scanning . (WATCH MODE) ")) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("Processed: 2  OK:1  Fail:1")) << tmux.Screen();
  EXPECT_TRUE(tmux.AlternateScreen());

  // A second broken link: the re-scan's summary counts it.
  std::ofstream(dir.path() / "a.md", std::ios::app) << server.Url("/missing/too") << "\n";
  ASSERT_TRUE(eventually([&] { return tmux.Shows("OK:1  Fail:2"); })) << tmux.Screen();
  EXPECT_EQ(nlohmann::json::parse(slurp(dir.path() / "results.json")).size(), 2u);

  tmux.Keys("q");
  ASSERT_TRUE(eventually([&] { return tmux.Shows("exit status"); })) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("exit status 0")) << tmux.Screen();
  EXPECT_FALSE(tmux.AlternateScreen());
  EXPECT_FALSE(tmux.Shows("WATCH MODE")) << tmux.Screen();
}

TEST_F(RunTmux, NeverScansItsOwnResultFiles) {
  {
    tmuxSession first(dir.path(), std::string(KORVEL_BIN) + " run");
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(eventually([&] { return first.Shows("exit status 0"); })) << first.Screen();
  }
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "results.md"));
  const auto sourcesOfTheFailure = [&] {
    const auto doc = nlohmann::json::parse(slurp(dir.path() / "results.json"));
    return doc.size() == 1 ? doc[0]["Sources"] : doc;
  };

  // A later run, and a rescan within it, read neither file of the earlier run.
  tmuxSession tmux(dir.path(), std::string(KORVEL_BIN) + " run --watch");
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(eventually([&] { return tmux.Shows("[r] rescan"); })) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("Files scanned: 2")) << tmux.Screen();
  const auto written = std::filesystem::last_write_time(dir.path() / "results.json");
  tmux.Keys("r");
  ASSERT_TRUE(eventually([&] {
    return std::filesystem::last_write_time(dir.path() / "results.json") != written &&
           tmux.Shows("[r] rescan");
  })) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("Files scanned: 2")) << tmux.Screen();
  const auto sources = sourcesOfTheFailure();
  ASSERT_EQ(sources.size(), 1u) << sources.dump();
  EXPECT_TRUE(sources[0].get<std::string>().starts_with("a.md|1|")) << sources.dump();
  tmux.Keys("q");
}

TEST_F(RunTmux, DiscoveryLinesWaitUntilTheScreenIsRestored) {
  dir.Write(".korvelignore", "{not json");
  tmuxSession tmux(dir.path(), std::string(KORVEL_BIN) + " run --watch");
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(eventually([&] { return tmux.Shows("[r] rescan"); })) << tmux.Screen();
  // The ignore file's warning is not drawn over the summary, whose lines stay whole.
  EXPECT_FALSE(tmux.Shows(".korvelignore")) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows(" Duration: ")) << tmux.Screen();

  tmux.Keys("q");
  ASSERT_TRUE(eventually([&] { return tmux.Shows("exit status"); })) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("::warning:: Failed to parse .korvelignore")) << tmux.Screen();
}

// A port that accepts connections (the kernel's backlog) and never answers a request.
class SilentPort {
 public:
  SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    auto* any = reinterpret_cast<sockaddr*>(&addr);
    if (::bind(fd_, any, len) == 0 && ::listen(fd_, 16) == 0) ::getsockname(fd_, any, &len);
    port_ = ntohs(addr.sin_port);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  ~SilentPort() { ::close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/never"; }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(RunTmux, TheTimeoutEndsARequestThatIsNeverAnswered) {
  SilentPort silent;
  dir.Write("a.md", "see " + server.Url("/ok") + " and " + silent.Url() + "\n");
  tmuxSession tmux(dir.path(), std::string(KORVEL_BIN) + " run --timeout 1");
  ASSERT_TRUE(tmux.Started());
  // Well before the default of ten seconds would end it.
  ASSERT_TRUE(eventually([&] { return tmux.Shows("exit status"); }, 8s)) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("exit status 0")) << tmux.Screen();
  // A time-out is not a broken link: both URLs were checked and nothing failed.
  EXPECT_EQ(slurp(dir.path() / "results.json"), "null\n");
  EXPECT_NE(slurp(dir.path() / "results.md").find("- **Total**: 2"), std::string::npos);
}

TEST(RunWithoutTerminal, FailsWithAClearError) {
  TempDir dir;
  const auto r = korvel::testing::RunKorvel({"run"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error: korvel run needs an interactive terminal"), std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "results.json"));
}

}  // namespace
