// `korvel run` in a real terminal: a tmux server of its own drives the built binary on a
// fixture tree whose links point at a local server.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "e2e/local_server.h"
#include "e2e/process.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/raw_server.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace {

using korvel::testing::Eventually;
using korvel::testing::HttpServer;
using korvel::testing::LocalRoutes;
using korvel::testing::RawServer;
using korvel::testing::ReadFile;
using korvel::testing::TempDir;
using korvel::testing::WaitClosed;
using namespace std::chrono_literals;

// The status stays -1 unless the command ran to a normal exit, so a command that could not be
// started or was killed does not read as success.
struct RunResult {
  int status = -1;
  std::string output;
};

// Runs a shell command and returns its exit status and standard output.
RunResult Shell(const std::string& command) {
  RunResult r;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A failed popen comes back as status -1 with empty output, which Started() turns into false.
  if (!pipe) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  const int status = ::pclose(pipe);
  // WEXITSTATUS has a meaning only after a normal exit; after a signal the result is -1 instead.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// How long a screen may take to show what a test waits for, and how often it is looked at.
constexpr std::chrono::seconds kPatience = 30s;
constexpr std::chrono::milliseconds kLook = 100ms;

// A tmux server on a socket of its own, with one session of `width` x `height` cells running
// `command` in `dir`. When the command ends the pane prints its exit status and stays open.
class TmuxSession {
 public:
  TmuxSession(const std::filesystem::path& dir, const std::string& command, int width = 100,
              int height = 30)
      : socket_("korvel-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++count_)) {
    // The status is echoed straight after the command, while $? still holds it. The sleep then
    // takes the shell's place and keeps the pane alive, since otherwise the session would close
    // before the last screen could be read.
    const std::string wrapped = command + "; echo \"exit status $?\"; exec sleep 600";
    // The directory and the wrapped command go to the shell in single quotes, so neither may
    // contain one; the quotes also keep $? for the shell inside the pane. An empty configuration
    // file keeps the user's tmux settings out of the test.
    started_ = Tmux(fmt::format("-f /dev/null new-session -d -s main -x {} -y {} -c '{}' '{}'",
                                width, height, dir.string(), wrapped))
                   .status == 0;
  }
  // Killing the server ends the sleeping pane too, and the korvel process if a failed assertion
  // left the test early.
  ~TmuxSession() { Tmux("kill-server"); }

  bool Started() const { return started_; }
  // The -N flag keeps trailing spaces, which matters for texts such as " Scanning . ". Each row
  // ends in a line feed, so a text that wraps onto a second row is not found as one piece.
  std::string Screen() const { return Tmux("capture-pane -p -N -t main").output; }
  // Every call captures the pane anew, so two checks in a row may see different screens while the
  // program is drawing.
  bool Shows(std::string_view text) const { return Screen().find(text) != std::string::npos; }
  // Waits until the screen shows `text`; false after `limit`.
  bool WaitFor(std::string_view text, std::chrono::seconds limit = kPatience) const {
    return Eventually([&] { return Shows(text); }, limit, kLook);
  }
  // True while the pane is on the terminal's alternate screen. When tmux gives no output the
  // answer is false.
  bool AlternateScreen() const {
    return Tmux("display-message -p -t main '#{alternate_on}'").output.starts_with("1");
  }
  // The keys reach the shell unquoted, as arguments in tmux's own key notation.
  void Keys(const std::string& keys) const { Tmux("send-keys -t main " + keys); }

 private:
  RunResult Tmux(const std::string& args) const {
    // TMUX is removed from the environment so that the tests also work when started from inside a
    // tmux session. Only standard output comes back, as tmux's own messages are discarded.
    return Shell("env -u TMUX tmux -L " + socket_ + " " + args + " 2>/dev/null");
  }

  // Numbers the sessions of this process. Together with the process id it gives each session its
  // own socket, so test programs running side by side do not share a server.
  static inline int count_ = 0;
  std::string socket_;
  bool started_ = false;
};

// Two files with two URLs, one that passes and one that fails. This is where the expected "Files
// scanned: 2" and "Processed: 2  OK:1  Fail:1" come from.
class RunTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("a.md", "see " + server_.URL("/ok") + " and " + server_.URL("/missing") + "\n");
    dir_.Write("docs/b.txt", "no links\n");
  }

  // GoogleTest builds a new fixture for each test, so the request counts of the server start from
  // zero every time.
  const HttpServer server_{LocalRoutes()};
  TempDir dir_;
};

TEST_F(RunTmux, QuitsByItselfAndLeavesItsFiles) {
  TmuxSession tmux(dir_.Path(), std::string(KORVEL_BIN) + " run");
  ASSERT_TRUE(tmux.Started());
  // Waits for the text without its number, so that a run ending in another status stops the wait
  // at once and the next check shows the screen.
  ASSERT_TRUE(tmux.WaitFor("exit status")) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("exit status 0")) << tmux.Screen();
  EXPECT_FALSE(tmux.AlternateScreen());

  const auto doc = nlohmann::json::parse(ReadFile(dir_.Path() / "results.json"));
  // The file lists failures, not all results: /ok was checked as well but has no entry.
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["URL"], server_.URL("/missing"));
  const std::string report = ReadFile(dir_.Path() / "results.md");
  EXPECT_NE(report.find("- **Fail**: 1"), std::string::npos) << report;
  EXPECT_NE(report.find(server_.URL("/missing")), std::string::npos) << report;
}

TEST(RunTmuxLayout, HeaderAndKeyHelpStayOnScreenWhileAScanRuns) {
  // Every answer waits until the server stops, so that the scan stays in progress as long as
  // the test needs.
  const HttpServer server({{"GET", "/.*",
                            [](const httplib::Request&, httplib::Response& res) {
                              res.set_content("ok\n", "text/plain");
                            },
                            60s}});
  TempDir dir;
  std::string links;
  // Forty links and forty-one files are more than either screen has rows, so a list that grew
  // freely would push the header or the key help out of view.
  for (int i = 0; i < 40; ++i) links += server.URL("/held/" + std::to_string(i)) + "\n";
  dir.Write("a.md", links);
  for (int i = 0; i < 40; ++i) dir.Write("docs/f" + std::to_string(i) + ".md", "no links\n");
  for (const auto& [width, height] : {std::pair{80, 24}, std::pair{40, 12}}) {
    TmuxSession tmux(dir.Path(), std::string(KORVEL_BIN) + " run", width, height);
    ASSERT_TRUE(tmux.Started());
    ASSERT_TRUE(tmux.WaitFor("Checking URLs")) << tmux.Screen();
    // Kept for the failure messages; the checks below capture the screen again.
    const std::string screen = tmux.Screen();
    EXPECT_TRUE(tmux.Shows(" Scanning . ")) << screen;
    // The text is 36 characters long and so still fits on one row of the 40-column screen.
    EXPECT_TRUE(tmux.Shows("Controls: [q] quit  [f] toggle fails"))
        << width << "x" << height << "\n"
        << screen;
    // The server is still holding its answers here, so quitting has to work with requests open.
    tmux.Keys("q");
    ASSERT_TRUE(tmux.WaitFor("exit status")) << tmux.Screen();
  }
}

TEST(RunTmuxForged, FileNamesFromOutsideFormNoEntryAndNoLink) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  // Written out raw, the line feed in this name would start a second line that looks like a report
  // entry of its own.
  dir.Write("a\n- 404 GET forged \u2014 x.md", server.URL("/missing/1") + "\n");
  // The brackets and parentheses would close the link text early and start another target. A file
  // name cannot contain a slash, hence the %2F.
  dir.Write("a](http:%2F%2Fx)[b.md", server.URL("/missing/2") + "\n");
  TmuxSession tmux(dir.Path(), std::string(KORVEL_BIN) + " run");
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(tmux.WaitFor("exit status")) << tmux.Screen();

  const std::string report = ReadFile(dir.Path() / "results.md");
  // The heading is 19 characters and its two line feeds make 21, so the entries start right behind
  // them.
  const std::string entries = report.substr(report.find("### Failures by URL\n\n") + 21);
  // The link text and the link target are escaped differently. In the text a line feed becomes
  // U+FFFD and brackets get a backslash; in the target a line feed becomes %0A, a space %20 and
  // parentheses %28 and %29, while brackets and the %2F already in the name stay.
  EXPECT_EQ(entries, "- 404 GET `" + server.URL("/missing/1") + "` \u2014 \n" +
                         "  - [a\uFFFD- 404 GET forged \u2014 x.md]"
                         "(a%0A-%20404%20GET%20forged%20\u2014%20x.md#L1)\n" +
                         "- 404 GET `" + server.URL("/missing/2") + "` \u2014 \n" +
                         "  - [a\\](http:%2F%2Fx)\\[b.md](a]%28http:%2F%2Fx%29[b.md#L1)\n")
      << report;
}

TEST_F(RunTmux, WatchModeRescansAfterAWriteAndQuitsOnQ) {
  TmuxSession tmux(dir_.Path(), std::string(KORVEL_BIN) + " run --watch");
  ASSERT_TRUE(tmux.Started());
  // The rescan key is offered once a scan is finished, which makes it the sign that the summary
  // can be read.
  ASSERT_TRUE(tmux.WaitFor("[r] rescan")) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows(" Scanning . (WATCH MODE) ")) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("Processed: 2  OK:1  Fail:1")) << tmux.Screen();
  EXPECT_TRUE(tmux.AlternateScreen());

  // A second broken link: the re-scan's summary counts it.
  std::ofstream(dir_.Path() / "a.md", std::ios::app) << server_.URL("/missing/too") << "\n";
  ASSERT_TRUE(tmux.WaitFor("OK:1  Fail:2")) << tmux.Screen();
  // Read as soon as the new count is on screen, so the results have to be written before the
  // summary is drawn.
  EXPECT_EQ(nlohmann::json::parse(ReadFile(dir_.Path() / "results.json")).size(), 2u);

  tmux.Keys("q");
  ASSERT_TRUE(tmux.WaitFor("exit status")) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("exit status 0")) << tmux.Screen();
  EXPECT_FALSE(tmux.AlternateScreen());
  // The scan's header was on the alternate screen and must be gone with it, leaving the normal
  // screen readable.
  EXPECT_FALSE(tmux.Shows("WATCH MODE")) << tmux.Screen();
}

TEST_F(RunTmux, LocalLinksFailBesideTheUrls) {
  dir_.Write("c.md", "[b](docs/b.txt#L1) [gone](docs/gone.md)\n");
  TmuxSession tmux(dir_.Path(), std::string(KORVEL_BIN) + " run --local");
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(tmux.WaitFor("exit status")) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("exit status 0")) << tmux.Screen();
  const auto doc = nlohmann::json::parse(ReadFile(dir_.Path() / "results.json"));
  ASSERT_EQ(doc.size(), 2u) << doc.dump();
  EXPECT_EQ(doc[0]["URL"], "docs/gone.md");
  // No request is made for a local link, so there is no HTTP status and the message alone tells
  // the reason.
  EXPECT_EQ(doc[0]["Status"], 0);
  EXPECT_EQ(doc[0]["ErrMsg"], "file not found: docs/gone.md");
  // The column is that of the link's target: "[b](docs/b.txt#L1)" and a space take 19 characters
  // and "[gone](" takes 7, so the target starts at 27.
  EXPECT_EQ(doc[0]["Sources"], nlohmann::json::array({"c.md|1|27"}));
  EXPECT_EQ(doc[1]["URL"], server_.URL("/missing"));
}

TEST_F(RunTmux, NeverScansItsOwnResultFiles) {
  {
    // The inner scope ends this session before the next one starts, leaving its result files in
    // the tree.
    TmuxSession first(dir_.Path(), std::string(KORVEL_BIN) + " run");
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitFor("exit status 0")) << first.Screen();
  }
  ASSERT_TRUE(std::filesystem::exists(dir_.Path() / "results.md"));
  const auto sourcesOfTheFailure = [&] {
    const auto doc = nlohmann::json::parse(ReadFile(dir_.Path() / "results.json"));
    // Anything but exactly one failure returns the whole document, so that the size check below
    // fails and prints it.
    return doc.size() == 1 ? doc[0]["Sources"] : doc;
  };

  // A later run, and a rescan within it, read neither file of the earlier run.
  TmuxSession tmux(dir_.Path(), std::string(KORVEL_BIN) + " run --watch");
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(tmux.WaitFor("[r] rescan")) << tmux.Screen();
  // These are a.md and docs/b.txt. The report also holds the broken URL, so reading it would raise
  // this count and add a source.
  EXPECT_TRUE(tmux.Shows("Files scanned: 2")) << tmux.Screen();
  // Taken before the key is sent, because the summary of the first scan already shows "[r] rescan"
  // and cannot tell that a second one has ended.
  const auto written = std::filesystem::last_write_time(dir_.Path() / "results.json");
  tmux.Keys("r");
  ASSERT_TRUE(Eventually(
      [&] {
        // Both conditions are needed: the new time shows that the rescan wrote its results, the
        // key help that its summary is back on screen.
        return std::filesystem::last_write_time(dir_.Path() / "results.json") != written &&
               tmux.Shows("[r] rescan");
      },
      kPatience, kLook))
      << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("Files scanned: 2")) << tmux.Screen();
  const auto sources = sourcesOfTheFailure();
  ASSERT_EQ(sources.size(), 1u) << sources.dump();
  // The column is left open, as it depends on the length of the server's URL.
  EXPECT_TRUE(sources[0].get<std::string>().starts_with("a.md|1|")) << sources.dump();
  tmux.Keys("q");
}

TEST_F(RunTmux, TheCacheAnswersALaterRunAndIsNoSource) {
  const std::string command = std::string(KORVEL_BIN) + " run --cache links.cache";
  {
    TmuxSession first(dir_.Path(), command);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitFor("exit status 0")) << first.Screen();
  }
  // Checks the end of a cache record: the status, a tab, the URL and the line feed. What stands
  // before them is not tested.
  EXPECT_NE(ReadFile(dir_.Path() / "links.cache").find("\t200\t" + server_.URL("/ok") + "\n"),
            std::string::npos);

  // The pass is answered from the cache, the failure is asked for again; the cache file is
  // neither scanned nor a change to watch.
  TmuxSession tmux(dir_.Path(), command + " --watch");
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(tmux.WaitFor("[r] rescan")) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("Processed: 2  OK:1  Fail:1")) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("Files scanned: 2")) << tmux.Screen();
  // The counts cover both runs: /ok was requested by the first alone, /missing once by each.
  EXPECT_EQ(server_.Count("/ok"), 1);
  EXPECT_EQ(server_.Count("/missing"), 2);
  tmux.Keys("q");
  ASSERT_TRUE(tmux.WaitFor("exit status")) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("exit status 0")) << tmux.Screen();
  EXPECT_FALSE(tmux.Shows("::warning::")) << tmux.Screen();
}

TEST_F(RunTmux, ChangedSinceChecksOnlyTheChangedLines) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"init", "-q"}, {"add", "."}, {"commit", "-q", "-m", "first"}}) {
    // Identity and signing are set on each command, so the commit does not depend on the git
    // configuration of the machine.
    args.insert(args.begin(), {"git", "-c", "user.name=t", "-c", "user.email=t@localhost", "-c",
                               "commit.gpgsign=false"});
    ASSERT_EQ(korvel::testing::RunProgram(args, dir_.Path()).exitCode, 0);
  }
  std::ofstream(dir_.Path() / "a.md", std::ios::app) << server_.URL("/ok/new") << "\n";
  TmuxSession tmux(dir_.Path(), std::string(KORVEL_BIN) + " run --watch --changed-since HEAD");
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(tmux.WaitFor("[r] rescan")) << tmux.Screen();
  // Only the appended line differs from HEAD. The /missing link is in the same file but on an
  // unchanged line, so it is not requested at all.
  EXPECT_TRUE(tmux.Shows("Processed: 1  OK:1  Fail:0")) << tmux.Screen();
  EXPECT_EQ(server_.Count("/ok/new"), 1);
  EXPECT_EQ(server_.Count("/missing"), 0);
  tmux.Keys("q");
  ASSERT_TRUE(tmux.WaitFor("exit status 0")) << tmux.Screen();
}

TEST_F(RunTmux, DiscoveryLinesWaitUntilTheScreenIsRestored) {
  dir_.Write(".korvelignore", "{not json");
  TmuxSession tmux(dir_.Path(), std::string(KORVEL_BIN) + " run --watch");
  ASSERT_TRUE(tmux.Started());
  ASSERT_TRUE(tmux.WaitFor("[r] rescan")) << tmux.Screen();
  // The ignore file's warning is not drawn over the summary, whose lines stay whole.
  EXPECT_FALSE(tmux.Shows(".korvelignore")) << tmux.Screen();
  // The leading space is part of the text, so a line overwritten at its start would not match.
  EXPECT_TRUE(tmux.Shows(" Duration: ")) << tmux.Screen();

  tmux.Keys("q");
  ASSERT_TRUE(tmux.WaitFor("exit status")) << tmux.Screen();
  // The warning was held back during the scan and is printed once the normal screen is there
  // again.
  EXPECT_TRUE(tmux.Shows("::warning:: Failed to parse .korvelignore")) << tmux.Screen();
}

TEST_F(RunTmux, TheTimeoutEndsARequestThatIsNeverAnswered) {
  // A peer that takes the request and never answers it.
  const RawServer silent([](int fd, std::stop_token stop) { WaitClosed(fd, stop); });
  // Replaces the fixture's a.md, so that /missing is no longer among the links.
  dir_.Write("a.md", "see " + server_.URL("/ok") + " and " + silent.URL("/never") + "\n");
  TmuxSession tmux(dir_.Path(), std::string(KORVEL_BIN) + " run --timeout 1");
  ASSERT_TRUE(tmux.Started());
  // Well before the default of ten seconds would end it.
  ASSERT_TRUE(tmux.WaitFor("exit status", 8s)) << tmux.Screen();
  EXPECT_TRUE(tmux.Shows("exit status 0")) << tmux.Screen();
  // A time-out is not a broken link: both URLs were checked and nothing failed.
  EXPECT_EQ(ReadFile(dir_.Path() / "results.json"), "null\n");
  EXPECT_NE(ReadFile(dir_.Path() / "results.md").find("- **Total**: 2"), std::string::npos);
}

// Without a terminal the command stops with status 1 before it writes any results.
TEST(RunWithoutTerminal, FailsWithAClearError) {
  TempDir dir;
  const auto r = korvel::testing::RunKorvel({"run"}, dir.Path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error: korvel run needs an interactive terminal"), std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "results.json"));
}

}  // namespace
