#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvel::testing {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// One row of a server's route table: requests with `method` whose path matches the regular
// expression `pattern` are answered by `handler`, after `wait` or as soon as the server stops,
// whichever comes first.
struct Route {
  std::string method;
  std::string pattern;
  Handler handler;
  std::chrono::milliseconds wait{0};
};

// What the server saw of one request.
struct SeenRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string path;
  std::string version;
  std::multimap<std::string, std::string> headers;  // as sent, without the server's own
  std::string body;

  // The first value of header `name`; empty without one.
  std::string Header(const std::string& name) const;
};

// The files an HTTPS server shows: its certificate chain and its key, in PEM.
struct TlsFiles {
  std::string certFile;
  std::string keyFile;
};

// An HTTP (or, given TlsFiles, HTTPS) server on 127.0.0.1 at a random port that answers from
// its route table, 404 off it, and records every request before answering it. It is listening
// when constructed, and stopped and joined when destroyed.
class HttpServer {
 public:
  explicit HttpServer(std::vector<Route> routes);
  HttpServer(std::vector<Route> routes, const TlsFiles& tls);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https) followed by path.
  std::string URL(std::string_view path) const;
  std::vector<SeenRequest> Seen() const;
  // How many requests asked for `path`.
  int Count(std::string_view path) const;

 private:
  void Start(std::vector<Route> routes);
  Handler Held(Handler handler, std::chrono::milliseconds wait);

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::vector<SeenRequest> seen_;
  std::map<const httplib::Request*, std::size_t> pending_;  // request -> its entry in seen_
  std::jthread thread_;
};

}  // namespace korvel::testing
