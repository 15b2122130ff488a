#pragma once

#include <vector>

#include "support/http_server.h"

namespace korvel::testing {

// The routes of the end-to-end tests' server: /ok... answers 200, /missing... 404 and
// /boom... 500.
inline std::vector<Route> LocalRoutes() {
  return {
      {"GET", R"(/ok.*)",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content("ok\n", "text/plain");
       }},
      {"GET", R"(/missing.*)",
       [](const httplib::Request&, httplib::Response& res) { res.status = 404; }},
      {"GET", R"(/boom.*)",
       [](const httplib::Request&, httplib::Response& res) { res.status = 500; }},
  };
}

}  // namespace korvel::testing
