#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "web/certs.h"
#include "web/checker.h"

// Servers on 127.0.0.1 for the check engine's tests, and a helper that runs a check.
namespace korvel::web::testing {

// What the HTTP test server saw of one request.
struct SeenRequest {
  std::string path;
  std::string version;
  std::multimap<std::string, std::string> headers;  // as sent, without the server's own
};

// An HTTP server on 127.0.0.1 at a random port answering the outcome table's paths:
//   /status/N            status N, a short body, no Location
//   /redirect-404        302 to /status/404
//   /hops/N              302 to /hops/N-1; /hops/0 answers 200
//   /slow                answers only when the server stops (or after 10 s)
//   /headers-redirect    302 to /headers; /headers answers 200
// Every request is recorded.
class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const { return port_; }
  std::string URL(std::string_view path) const;
  std::vector<SeenRequest> Seen() const;
  int Count(std::string_view path) const;

 private:
  httplib::Server server_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::vector<SeenRequest> seen_;
  std::jthread thread_;
};

// An HTTPS server on 127.0.0.1 at a random port that shows `cert` and answers 200 on every
// path.
class TlsServer {
 public:
  explicit TlsServer(const ServerCert& cert);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string URL(std::string_view path) const;

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::jthread thread_;
};

// A TCP server on 127.0.0.1 at a random port that gives each accepted connection to `serve`
// on a thread of its own. It counts connections: accepted in all, and the most open at once.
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
  void acceptLoop(std::stop_token stop);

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
// Writes all of `data`; false when the peer went away.
bool WriteAll(int fd, std::string_view data);
// Waits until the peer closes the connection or the server stops.
void WaitClosed(int fd, std::stop_token stop);

// A local TCP port that nothing listens on.
int RefusedPort();

// Polls `done` every 10 ms for up to `limit`.
bool Eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Everything one check run delivered.
struct Run {
  std::vector<Result> results;
  std::vector<Stats> stats;
  bool finished = false;  // false when the run had to be cancelled after the time limit
};

// The engine's settings with `concurrency` slots and the time-out `timeout`, nothing else.
Config Settings(std::int64_t concurrency, std::chrono::nanoseconds timeout = {});

// Runs CheckURLs on its own thread and reads its results; cancels it after `limit`.
Run Check(const std::vector<std::string>& urls, const Config& cfg, const UrlMap* sources = nullptr,
          std::chrono::milliseconds limit = std::chrono::seconds(20));

// The results by URL.
std::map<std::string, Result> ByURL(const std::vector<Result>& results);

}  // namespace korvel::web::testing
