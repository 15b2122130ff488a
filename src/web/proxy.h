#pragma once

#include <functional>
#include <string>
#include <string_view>

// The proxy choice of a check run, taken from the standard environment variables by the
// command that starts the run and handed to the engine in its Config. libcurl reads only some
// of them (not upper-case HTTP_PROXY), so it is told explicitly, per request, which proxy to
// use or that there is none.
namespace korvel::web {

class ProxyConfig {
 public:
  // HTTP_PROXY / http_proxy, HTTPS_PROXY / https_proxy, NO_PROXY / no_proxy, looked up with
  // `env` ("" for unset); for each pair the upper-case name wins when it is not empty.
  static ProxyConfig FromEnvironment(const std::function<std::string(const char*)>& env);

  // No proxy: every request goes direct.
  ProxyConfig() = default;
  ProxyConfig(std::string http, std::string https, std::string noProxy)
      : http_(std::move(http)), https_(std::move(https)), noProxy_(std::move(noProxy)) {}

  // The proxy URL for a request to `scheme`://`host`:`port` (scheme lower case), or the empty
  // text for a direct connection. Requests to localhost and loopback addresses, and to hosts
  // that NO_PROXY names, always go direct.
  std::string For(std::string_view scheme, std::string_view host, int port) const;

  // The NO_PROXY list as it was given.
  const std::string& NoProxy() const { return noProxy_; }

 private:
  bool Bypassed(std::string_view host, int port) const;

  std::string http_;
  std::string https_;
  std::string noProxy_;
};

}  // namespace korvel::web
