#include "web/servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <stdexcept>

namespace korvel::web::testing {
namespace {

constexpr int kPollMs = 50;

bool readable(int fd, std::stop_token stop) {
  pollfd p{fd, POLLIN, 0};
  while (!stop.stop_requested()) {
    const int n = poll(&p, 1, kPollMs);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

int boundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

HttpServer::HttpServer() {
  server_.set_keep_alive_timeout(1);
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    SeenRequest seen{req.path, req.version, {}};
    for (const auto& [name, value] : req.headers) {
      if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
          name != "LOCAL_PORT") {
        seen.headers.emplace(name, value);
      }
    }
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(seen));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("body", "text/plain");
  });
  server_.Get("/redirect-404", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/status/404");
  });
  server_.Get(R"(/hops/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("arrived", "text/plain");
    } else {
      res.set_redirect("/hops/" + std::to_string(n - 1));
    }
  });
  server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu_);
    released_.wait_for(lock, std::chrono::seconds(10), [this] { return stopping_; });
    res.set_content("late", "text/plain");
  });
  server_.Get("/headers-redirect", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/headers");
  });
  server_.Get("/headers", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  // The library listens with a backlog of 5; a burst of connections beyond it would lose
  // SYNs and wait a second for the retransmission, so the backlog is raised after binding.
  int listening = -1;
  server_.set_socket_options([&listening](int fd) {
    httplib::default_socket_options(fd);
    listening = fd;
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  server_.set_socket_options(httplib::default_socket_options);
  if (port_ <= 0 || ::listen(listening, 128) != 0) {
    throw std::runtime_error("cannot bind the test server");
  }
  thread_ = std::jthread([this] { server_.listen_after_bind(); });
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  released_.notify_all();
  Eventually([this] { return server_.is_running(); });
  server_.stop();
}

std::string HttpServer::URL(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<SeenRequest> HttpServer::Seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

int HttpServer::Count(std::string_view path) const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& s : seen_) n += s.path == path ? 1 : 0;
  return n;
}

TlsServer::TlsServer(const ServerCert& cert)
    : server_(cert.certFile.c_str(), cert.keyFile.c_str()) {
  server_.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  port_ = server_.is_valid() ? server_.bind_to_any_port("127.0.0.1") : -1;
  if (port_ <= 0) throw std::runtime_error("cannot start the TLS test server");
  thread_ = std::jthread([this] { server_.listen_after_bind(); });
}

TlsServer::~TlsServer() {
  Eventually([this] { return server_.is_running(); });
  server_.stop();
}

std::string TlsServer::URL(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

RawServer::RawServer(Serve serve) : serve_(std::move(serve)) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = loopback(0);
  if (listen_ < 0 || bind(listen_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_, 128) != 0) {
    throw std::runtime_error("cannot bind the raw test server");
  }
  port_ = boundPort(listen_);
  acceptor_ = std::jthread([this](std::stop_token stop) { acceptLoop(stop); });
}

RawServer::~RawServer() {
  acceptor_.request_stop();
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

void RawServer::acceptLoop(std::stop_token stop) {
  while (readable(listen_, stop)) {
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    const int open = ++open_;
    int seen = maxOpen_;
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

std::optional<std::string> ReadHead(int fd, std::stop_token stop) {
  std::string head;
  char buf[4096];
  while (!head.contains("\r\n\r\n")) {
    if (!readable(fd, stop)) return std::nullopt;
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return std::nullopt;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return head;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void WaitClosed(int fd, std::stop_token stop) {
  char buf[4096];
  while (readable(fd, stop) && recv(fd, buf, sizeof(buf), 0) > 0) {
  }
}

int RefusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = loopback(0);
  bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  const int port = boundPort(fd);
  close(fd);
  return port;
}

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

Config Settings(std::int64_t concurrency, std::chrono::nanoseconds timeout) {
  Config cfg;
  cfg.MaxConcurrency = concurrency;
  cfg.RequestTimeout = timeout;
  return cfg;
}

Run Check(const std::vector<std::string>& urls, const Config& cfg, const UrlMap* sources,
          std::chrono::milliseconds limit) {
  Channel<Result> out(256);
  Channel<Stats> stats(1024);
  std::stop_source stop;
  std::promise<void> ended;
  std::jthread engine([&] {
    CheckURLs(stop.get_token(), urls, sources, out, &stats, cfg);
    ended.set_value();
  });
  Run run;
  std::jthread reader([&] {
    while (auto r = out.Pop()) run.results.push_back(std::move(*r));
  });
  run.finished = ended.get_future().wait_for(limit) == std::future_status::ready;
  if (!run.finished) stop.request_stop();
  engine.join();
  reader.join();
  while (auto s = stats.TryPop()) run.stats.push_back(*s);
  return run;
}

std::map<std::string, Result> ByURL(const std::vector<Result>& results) {
  std::map<std::string, Result> by;
  for (const auto& r : results) by.emplace(r.URL, r);
  return by;
}

}  // namespace korvel::web::testing
