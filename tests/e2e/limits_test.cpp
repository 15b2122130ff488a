#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "e2e/local_server.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace korvel::testing {
namespace {

// Runs korvel in `dir` under an open-file limit of `files` (soft and hard), with stdout and
// stderr in dir/out.txt; returns its exit code.
int RunUnderFileLimit(const TempDir& dir, rlim_t files, const std::vector<std::string>& args) {
  const std::string out = dir / "out.txt";
  std::vector<char*> argv{const_cast<char*>(KORVEL_BIN)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const rlimit limit{files, files};
  // Only async-signal-safe calls between fork and exec: the test process has threads.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::chdir(dir.str().c_str()) != 0 ||
        ::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      ::_exit(126);
    }
    ::execv(KORVEL_BIN, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A --concurrency far beyond what the open-file limit allows makes no healthy URL fail: the
// slots are capped to the descriptors left, and the run says so in a debug line.
TEST(Limits, ALowOpenFileLimitNeverBreaksAHealthyLink) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  std::string doc;
  constexpr int kUrls = 300;
  for (int i = 0; i < kUrls; ++i)
    doc += fmt::format("- <{}>\n", server.URL(fmt::format("/ok/{}", i)));
  dir.Write("links.md", doc);
  const int code = RunUnderFileLimit(dir, 40, {"check", "--debug", "--concurrency", "2000", "."});
  const std::string text = ReadFile(dir / "out.txt");
  EXPECT_EQ(code, 0) << text;
  EXPECT_TRUE(text.contains(fmt::format("{} OK, 0 failed", kUrls))) << text;
  EXPECT_TRUE(text.contains("::debug:: Concurrency capped at ")) << text;
}

}  // namespace
}  // namespace korvel::testing
