#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/files.h"
#include "base/unique_fd.h"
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
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::chdir(dir.Str().c_str()) != 0 ||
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

// Directories nested `depth` deep below `dir`, each named `name`, made and removed through
// descriptors, since their paths are longer than what one system call takes.
class DeepTree {
 public:
  DeepTree(const TempDir& dir, const std::string& name, int depth) : root_(dir.Str()), name_(name) {
    UniqueFd at(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < depth && at.Valid(); ++i) {
      ::mkdirat(at.Get(), name.c_str(), 0755);
      at = UniqueFd(::openat(at.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    bottom_ = std::move(at);
  }
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;
  ~DeepTree() {
    bottom_ = UniqueFd();
    const UniqueFd top(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    RemoveBelow(top.Get(), name_);
  }

  // Writes a file into the deepest directory.
  void Write(const std::string& file, std::string_view content) const {
    const UniqueFd fd(::openat(bottom_.Get(), file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd.Valid());
    ASSERT_TRUE(files::WriteAll(fd.Get(), content, file));
  }

 private:
  static void RemoveBelow(int dirFd, const std::string& name) {
    {
      const UniqueFd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!sub.Valid()) {
        ::unlinkat(dirFd, name.c_str(), 0);
        return;
      }
      if (auto listing = files::ListDirectory(sub.Get())) {
        for (const files::DirEntry& e : listing->entries) RemoveBelow(sub.Get(), e.name);
      }
    }
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }

  std::string root_;
  std::string name_;
  UniqueFd bottom_;
};

// A file whose path is twice what one system call takes, below more directories than the
// open-file limit has descriptors, is read and reported under its whole path.
TEST(Limits, PathsLongerThanTheSystemLimitAreWalked) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  const std::string name(200, 'd');
  constexpr int kDepth = 45;  // 9,045 bytes of directories
  const DeepTree tree(dir, name, kDepth);
  tree.Write("deep.md", fmt::format("<{}>\n", server.URL("/missing/deep")));
  dir.Write("top.md", fmt::format("<{}>\n", server.URL("/ok/top")));
  const int code = RunUnderFileLimit(dir, 40, {"check", "--annotate", "."});
  const std::string text = ReadFile(dir / "out.txt");
  EXPECT_EQ(code, 1) << text;
  EXPECT_TRUE(text.contains("1 OK, 1 failed")) << text;
  std::string deepPath;
  for (int i = 0; i < kDepth; ++i) deepPath += name + "/";
  EXPECT_TRUE(text.contains(fmt::format("::error file={}deep.md,line=1,col=2,", deepPath))) << text;
}

}  // namespace
}  // namespace korvel::testing
