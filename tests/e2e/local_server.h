#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace korvel::testing {

// An HTTP server on 127.0.0.1 and a random port, answering /ok/... with 200, /missing/...
// with 404 and /boom/... with 500; stopped and joined when destroyed.
class LocalServer {
 public:
  LocalServer() {
    server_.Get(R"(/ok.*)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok\n", "text/plain");
    });
    server_.Get(R"(/missing.*)",
                [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.Get(R"(/boom.*)",
                [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;
  ~LocalServer() { server_.stop(); }

  // "http://127.0.0.1:<port>" followed by path.
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::jthread thread_;
};

}  // namespace korvel::testing
