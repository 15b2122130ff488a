/*
 * A bare TCP server for tests that need control over the bytes on the wire. One thread accepts
 * connections and starts another for each, which hands the socket to the serve callback and closes
 * it afterwards. Waiting goes through Readable, which watches a stop token, so the destructor can
 * end threads that are waiting for input.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace korvel::testing {
namespace {

// The longest a single poll waits, and so roughly how late a stop request may be noticed.
constexpr int kPollMs = 50;

// True also when the peer hung up or the socket failed, since poll reports those too; the
// following recv or accept4 then tells which. A timeout or an interrupted poll just checks the
// token again.
bool Readable(int fd, std::stop_token stop) {
  pollfd p{fd, POLLIN, 0};
  while (!stop.stop_requested()) {
    const int n = poll(&p, 1, kPollMs);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

int BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

RawServer::RawServer(Serve serve) : serve_(std::move(serve)) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free one, which BoundPort reads back.
  const sockaddr_in addr = Loopback(0);
  if (listen_ < 0 || bind(listen_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_, 128) != 0) {
    throw std::runtime_error("cannot bind the raw test server");
  }
  port_ = BoundPort(listen_);
  acceptor_ = std::jthread([this](std::stop_token stop) { AcceptLoop(stop); });
}

RawServer::~RawServer() {
  acceptor_.request_stop();
  // Joined first so that no connection can be added after the swap below.
  acceptor_.join();
  std::vector<std::jthread> connections;
  {
    std::lock_guard lock(mu_);
    connections.swap(connections_);
  }
  connections.clear();  // stops and joins every connection thread
  close(listen_);
}

std::string RawServer::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void RawServer::AcceptLoop(std::stop_token stop) {
  while (Readable(listen_, stop)) {
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    const int open = ++open_;
    int seen = maxOpen_;
    // Raises the maximum only. With open 3 and seen 2 it stores 3; a failed exchange reloads seen,
    // and the loop ends once that is no smaller than open.
    while (open > seen && !maxOpen_.compare_exchange_weak(seen, open)) {
    }
    std::lock_guard lock(mu_);
    connections_.emplace_back([this, fd](std::stop_token connStop) {
      serve_(fd, connStop);
      close(fd);
      --open_;
    });
  }
}

// The result may run past the blank line, as a recv can also bring the start of the body. A stop,
// a close or an error before the blank line gives nullopt, and the partial head is dropped.
std::optional<std::string> ReadHead(int fd, std::stop_token stop) {
  std::string head;
  char buf[4096];
  while (!head.contains("\r\n\r\n")) {
    if (!Readable(fd, stop)) return std::nullopt;
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return std::nullopt;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return head;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. A send may take only part of the data, so the loop goes on with the
    // rest.
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Discards whatever still arrives until the peer closes, the socket fails or a stop is requested.
void WaitClosed(int fd, std::stop_token stop) {
  char buf[4096];
  while (Readable(fd, stop) && recv(fd, buf, sizeof(buf), 0) > 0) {
  }
}

// The port is bound but never listened on, then released, so connecting is refused for as long as
// nothing else takes it.
int RefusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = Loopback(0);
  bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  const int port = BoundPort(fd);
  close(fd);
  return port;
}

}  // namespace korvel::testing
