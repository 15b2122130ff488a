/*
 * Runs the HTTP/2 front as a Python child process and ties its life to the H2Front object. The
 * constructor spawns the script with its standard output on a pipe and takes the first line as the
 * listening port, so reading that line doubles as the wait for readiness. The connection count
 * comes back through a file whose path is passed to the script.
 */
#include "support/h2_front.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace korvel::testing {
namespace {

// In milliseconds, and applied afresh to each byte, as FirstLine polls before every one-byte read.
constexpr int kStartMs = 20'000;

// The first line the front writes to `fd`, waiting at most kStartMs.
std::string FirstLine(int fd) {
  std::string line;
  char c = 0;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, kStartMs) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

H2Front::H2Front(int backendPort, const TlsFiles& tls, const std::filesystem::path& dir)
    : countFile_(dir / "h2-front-connections") {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string backend = std::to_string(backendPort);
  const std::string count = countFile_.string();
  std::vector<char*> argv = {const_cast<char*>(KORVEL_TEST_PYTHON3),
                             const_cast<char*>(KORVEL_H2_FRONT_SCRIPT),
                             const_cast<char*>(backend.c_str()),
                             const_cast<char*>(tls.certFile.c_str()),
                             const_cast<char*>(tls.keyFile.c_str()),
                             const_cast<char*>(count.c_str()),
                             nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Duplicating onto standard output clears close-on-exec for that copy alone, so the child does
  // not inherit the pipe's original descriptors.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a child that exits early gives end of file instead of a
  // wait for the timeout.
  close(out[1]);
  const std::string line = spawned == 0 ? FirstLine(out[0]) : "";
  close(out[0]);
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), port_);
  // The whole line must be a positive number: an empty line or "8443x" is rejected.
  if (spawned != 0 || ec != std::errc() || end != line.data() + line.size() || port_ <= 0) {
    // The destructor does not run when a constructor throws, so the child is killed and reaped
    // here.
    if (spawned == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    throw std::runtime_error("the HTTP/2 front did not start (python3-h2 missing?)");
  }
}

H2Front::~H2Front() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::string H2Front::URL(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int H2Front::Accepted() const {
  int n = 0;
  // A file that is absent or holds no number yet leaves the count at 0.
  std::ifstream(countFile_) >> n;
  return n;
}

}  // namespace korvel::testing
