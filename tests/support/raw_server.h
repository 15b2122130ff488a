#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvel::testing {

// A TCP server on 127.0.0.1 at a random port that gives each accepted connection to `serve`
// on a thread of its own and closes it when `serve` returns. It counts connections: accepted
// in all, open now, and the most open at once.
class RawServer {
 public:
  using Serve = std::function<void(int fd, std::stop_token stop)>;
  explicit RawServer(Serve serve);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return port_; }
  std::string URL(std::string_view path) const;
  int Accepted() const { return accepted_; }
  int Open() const { return open_; }
  int MaxOpen() const { return maxOpen_; }

 private:
  void AcceptLoop(std::stop_token stop);

  Serve serve_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::atomic<int> maxOpen_{0};
  std::mutex mu_;
  std::vector<std::jthread> connections_;
  std::jthread acceptor_;
};

// Reads one request head (up to the blank line); nothing on end of stream or when stopped.
std::optional<std::string> ReadHead(int fd, std::stop_token stop);
// Sends all of `data` without raising SIGPIPE; false when the peer went away.
bool WriteAll(int fd, std::string_view data);
// Waits until the peer closes the connection or the server stops.
void WaitClosed(int fd, std::stop_token stop);

// A local TCP port that nothing listens on.
int RefusedPort();

}  // namespace korvel::testing
