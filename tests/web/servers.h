#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/eventually.h"
#include "support/http_server.h"
#include "support/raw_server.h"
#include "web/checker.h"

// The routes the check engine's tests serve on the shared local servers, and a helper that
// runs a check.
namespace korvel::web::testing {

using korvel::testing::Eventually;
using korvel::testing::HttpServer;
using korvel::testing::RawServer;
using korvel::testing::ReadHead;
using korvel::testing::RefusedPort;
using korvel::testing::Route;
using korvel::testing::WaitClosed;
using korvel::testing::WriteAll;

// A complete 200 answer with a two-byte body, for raw servers.
inline constexpr std::string_view kRawOK = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The outcome table's paths:
//   /status/N            status N, a short body, no Location
//   /redirect-404        302 to /status/404
//   /hops/N              302 to /hops/N-1; /hops/0 answers 200
//   /slow                answers only when the server stops (or after 10 s)
//   /headers-redirect    302 to /headers; /headers answers 200
std::vector<Route> OutcomeRoutes();

// 200 on every path.
std::vector<Route> OkEverywhere();

// Everything one check run delivered.
struct Run {
  std::vector<Result> results;
  std::vector<Stats> stats;
  bool finished = false;  // false when the run had to be cancelled after the time limit
};

// The engine's settings with `concurrency` slots and the time-out `timeout`, nothing else.
Config Settings(std::int64_t concurrency, std::chrono::nanoseconds timeout = {});

// Runs CheckURLs on its own thread and reads its results; cancels it after `limit`.
Run Check(const std::vector<std::string>& urls, const Config& cfg,
          std::chrono::milliseconds limit = std::chrono::seconds(20));

// The results by URL.
std::map<std::string, Result> ByURL(const std::vector<Result>& results);

}  // namespace korvel::web::testing
