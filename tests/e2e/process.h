/*
 * Starts a program with a controlled environment, working directory and empty stdin, and gathers
 * its stdout and stderr until both end. RunKorvel puts the built binary's path before the
 * arguments and leaves the rest to RunProgram. The call blocks until the program has closed both
 * streams and exited; there is no time limit.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace korvel::testing {

struct ProcessResult {
  // Stays -1 when the pipes or the program could not be started, and when a signal ended it.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] (a path, or a name looked up in PATH) in `cwd` with the given arguments, with the
// environment of the test minus the CI variables (so the outer CI cannot leak in), plus `env`.
inline ProcessResult RunProgram(std::vector<std::string> argStrings,
                                const std::filesystem::path& cwd,
                                const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Names given in `env` are dropped here and appended below, so each override stands in the
    // block once.
    if (name.starts_with("GITHUB_") || name == "ACTIONS_STEP_DEBUG" || name == "RUNNER_DEBUG" ||
        name == "KORVEL_DEBUG" || name == "KORVEL_REPO_BLOB_BASE_URL" || env.contains(name) ||
        name.ends_with("_proxy") || name.ends_with("_PROXY")) {
      continue;
    }
    envStrings.push_back(entry);
  }
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);

  // The pointers lead into the strings themselves, so neither vector may change before the spawn.
  // The null ends the list, as exec requires.
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  std::vector<char*> argv = pointers(argStrings);
  std::vector<char*> envp = pointers(envStrings);

  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the pipe ends out of the program; the copies dup2 makes on 1 and 2 stay
  // open.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  ProcessResult result;
  std::array<pollfd, 2> fds{pollfd{outPipe[0], POLLIN, 0}, pollfd{errPipe[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open = 2;
  while (spawned == 0 && open > 0) {
    // Both pipes are watched at once: reading one to its end first could block a program that has
    // filled the other.
    if (::poll(fds.data(), fds.size(), -1) < 0) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        // poll skips negative descriptors, so a stream at its end no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  int status = 0;
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

// Runs the built korvel binary, as RunProgram does.
inline ProcessResult RunKorvel(const std::vector<std::string>& args,
                               const std::filesystem::path& cwd,
                               const std::map<std::string, std::string>& env = {}) {
  std::vector<std::string> argStrings{KORVEL_BIN};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  return RunProgram(std::move(argStrings), cwd, env);
}

}  // namespace korvel::testing
