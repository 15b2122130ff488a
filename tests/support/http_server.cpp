#include "support/http_server.h"

#include <strings.h>
#include <sys/socket.h>

#include <stdexcept>
#include <utility>

namespace korvel::testing {
namespace {

// Headers the library adds to each request for its handlers.
bool AddedByServer(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

std::string SeenRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (::strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

HttpServer::HttpServer(std::vector<Route> routes)
    : server_(std::make_unique<httplib::Server>()), scheme_("http") {
  Start(std::move(routes));
}

HttpServer::HttpServer(std::vector<Route> routes, const TlsFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str())),
      scheme_("https") {
  if (!server_->is_valid()) throw std::runtime_error("cannot load the test server's certificate");
  Start(std::move(routes));
}

void HttpServer::Start(std::vector<Route> routes) {
  // A kept-alive connection holds a worker until it times out; a short time-out lets the
  // server stop at once.
  server_->set_keep_alive_timeout(1);
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    SeenRequest seen{req.method, req.target, req.path, req.version, {}, ""};
    for (const auto& [name, value] : req.headers) {
      if (!AddedByServer(name)) seen.headers.emplace(name, value);
    }
    std::lock_guard lock(mu_);
    pending_[&req] = seen_.size();
    seen_.push_back(std::move(seen));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The body has been read by the time the answer is written, routed or not.
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu_);
    if (const auto it = pending_.find(&req); it != pending_.end()) {
      seen_[it->second].body = req.body;
      pending_.erase(it);
    }
  });
  for (Route& route : routes) {
    Handler handler = route.wait > std::chrono::milliseconds(0)
                          ? Held(std::move(route.handler), route.wait)
                          : std::move(route.handler);
    if (route.method == "GET") {
      server_->Get(route.pattern, std::move(handler));
    } else if (route.method == "POST") {
      server_->Post(route.pattern, std::move(handler));
    } else if (route.method == "PUT") {
      server_->Put(route.pattern, std::move(handler));
    } else if (route.method == "PATCH") {
      server_->Patch(route.pattern, std::move(handler));
    } else if (route.method == "DELETE") {
      server_->Delete(route.pattern, std::move(handler));
    } else {
      throw std::invalid_argument("no route for method " + route.method);
    }
  }
  // The library listens with a backlog of 5; a burst of connections beyond it would lose
  // SYNs and wait a second for the retransmission, so the backlog is raised after binding.
  int listening = -1;
  server_->set_socket_options([&listening](int fd) {
    httplib::default_socket_options(fd);
    listening = fd;
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  server_->set_socket_options(httplib::default_socket_options);
  if (port_ <= 0 || ::listen(listening, 128) != 0) {
    throw std::runtime_error("cannot bind the test server");
  }
  thread_ = std::jthread([this] { server_->listen_after_bind(); });
  // A stop asked for before the loop runs would be lost.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Handler HttpServer::Held(Handler handler, std::chrono::milliseconds wait) {
  return [this, handler = std::move(handler), wait](const httplib::Request& req,
                                                    httplib::Response& res) {
    {
      std::unique_lock lock(mu_);
      stopped_.wait_for(lock, wait, [this] { return stopping_; });
    }
    handler(req, res);
  };
}

HttpServer::~HttpServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopped_.notify_all();
  server_->stop();
}

std::string HttpServer::URL(std::string_view path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<SeenRequest> HttpServer::Seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

int HttpServer::Count(std::string_view path) const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const SeenRequest& seen : seen_) n += seen.path == path ? 1 : 0;
  return n;
}

}  // namespace korvel::testing
