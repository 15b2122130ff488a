/*
 * Supplies canned routes and runs one check from start to finish for tests. Check puts the engine
 * and a result reader on separate threads, waits up to a limit, then joins both before handing
 * back what they gathered.
 */
#include "web/servers.h"

#include <future>

namespace korvel::web::testing {

std::vector<Route> OutcomeRoutes() {
  return {
      {"GET", R"(/status/(\d+))",
       [](const httplib::Request& req, httplib::Response& res) {
         res.status = std::stoi(req.matches[1]);
         res.set_content("body", "text/plain");
       }},
      {"GET", "/redirect-404",
       [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/status/404"); }},
      {"GET", R"(/hops/(\d+))",
       [](const httplib::Request& req, httplib::Response& res) {
         // The path pattern admits digits only, so the count is never negative; /hops/2 redirects
         // to /hops/1, then /hops/0, which answers 200.
         const int n = std::stoi(req.matches[1]);
         if (n == 0) {
           res.set_content("arrived", "text/plain");
         } else {
           res.set_redirect("/hops/" + std::to_string(n - 1));
         }
       }},
      {"GET", "/slow",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content("late", "text/plain");
       },
       std::chrono::seconds(10)},
      {"GET", "/headers-redirect",
       [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/headers"); }},
      {"GET", "/headers",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content("ok", "text/plain");
       }},
  };
}

std::vector<Route> OkEverywhere() {
  return {{"GET", ".*", [](const httplib::Request&, httplib::Response& res) {
             res.set_content("ok", "text/plain");
           }}};
}

Config Settings(std::int64_t concurrency, std::chrono::nanoseconds timeout) {
  Config cfg;
  cfg.MaxConcurrency = concurrency;
  cfg.RequestTimeout = timeout;
  return cfg;
}

Run Check(const std::vector<std::string>& urls, const Config& cfg,
          std::chrono::milliseconds limit) {
  Channel<Result> out(256);
  Channel<Stats> stats(1024);
  std::stop_source stop;
  std::promise<void> ended;
  std::jthread engine([&] {
    CheckURLs(stop.get_token(), urls, out, &stats, cfg);
    ended.set_value();
  });
  Run run;
  // Results are drained while the engine runs, so a run can deliver more than the channel's 256
  // places. The loop ends only when Pop yields nothing.
  std::jthread reader([&] {
    while (auto r = out.Pop()) run.results.push_back(std::move(*r));
  });
  run.finished = ended.get_future().wait_for(limit) == std::future_status::ready;
  // Without this request, the join below could wait forever on a hung run.
  if (!run.finished) stop.request_stop();
  engine.join();
  // The reader appends to run.results without a lock, so it must end before run is returned.
  reader.join();
  while (auto s = stats.TryPop()) run.stats.push_back(*s);
  return run;
}

std::map<std::string, Result> ByURL(const std::vector<Result>& results) {
  std::map<std::string, Result> by;
  // emplace keeps the first result when a URL occurs twice.
  for (const auto& r : results) by.emplace(r.URL, r);
  return by;
}

}  // namespace korvel::web::testing
