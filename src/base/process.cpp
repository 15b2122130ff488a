#include "base/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"

extern char** environ;

namespace korvel {
namespace {

// The spawn attributes' file actions, destroyed on every way out.
class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

Expected<ProcessOutput> RunProcess(const std::vector<std::string>& argv, const std::string& dir) {
  if (argv.empty()) return Fail("no program to run");
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SystemError("pipe", "", errno));
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  FileActions actions;
  ::posix_spawn_file_actions_addchdir_np(actions.Get(), dir.c_str());
  ::posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.Get(), writeEnd.Get(), 1);
  ::posix_spawn_file_actions_addopen(actions.Get(), 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawnp(&pid, pointers[0], actions.Get(), nullptr, pointers.data(), environ);
  if (spawned != 0) return std::unexpected(SystemError("run", argv[0], spawned));
  writeEnd = UniqueFd();

  ProcessOutput output;
  char buf[65536];
  int readError = 0;
  for (;;) {
    const ssize_t n = ::read(readEnd.Get(), buf, sizeof buf);
    if (n > 0) {
      output.out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      readError = n < 0 ? errno : 0;
      break;
    }
  }
  // Closed before the wait, so that a child still writing ends instead of blocking.
  readEnd = UniqueFd();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(SystemError("wait for", argv[0], errno));
  }
  if (readError != 0) return std::unexpected(SystemError("read the output of", argv[0], readError));
  if (!WIFEXITED(status)) return Fail(argv[0] + " ended without exiting");
  output.exitCode = WEXITSTATUS(status);
  return output;
}

}  // namespace korvel
