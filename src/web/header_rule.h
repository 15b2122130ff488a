#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// A request header the command line adds: to every request, or to the requests to one host
// alone, until an exchange is redirected to another host.
namespace korvel::web {

struct HeaderRule {
  std::string host;  // "" for every request
  std::string name;
  std::string value;
};

// "[HOST=]NAME:VALUE". The credential headers (Authorization, Cookie, Proxy-Authorization)
// need a host, so that they never go to every link of a tree. The error never holds the value.
Expected<HeaderRule> ParseHeaderRule(std::string_view text);

}  // namespace korvel::web
