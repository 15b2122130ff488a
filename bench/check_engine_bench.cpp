// Drives the check engine over a list of URLs, one per line of a file, and prints its rate:
//   check_engine_bench URL_FILE [CONCURRENCY] [--print]
// With --print every Result is written as "status ok url: error". LOOPS in the environment
// sets the engine's loop threads (default: its own choice); SSL_CERT_FILE and SSL_CERT_DIR
// choose the trusted authorities as they do for korvel. bench/check_bench.sh runs
// it against a local server farm.
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "web/checker.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: {} URL_FILE [CONCURRENCY] [--print]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    fmt::print(stderr, "cannot read {}\n", argv[1]);
    return 2;
  }
  std::vector<std::string> urls;
  for (std::string line; std::getline(in, line);) urls.push_back(line);
  const long concurrency = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 64;
  const bool print = argc > 3 && std::string(argv[3]) == "--print";

  korvel::Channel<korvel::web::Result> out(256);
  korvel::web::Config cfg;
  cfg.MaxConcurrency = concurrency;
  cfg.RequestTimeout = std::chrono::seconds(10);
  cfg.Trust = korvel::web::TrustConfig::FromEnvironment([](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value == nullptr ? "" : value);
  });
  if (const char* loops = std::getenv("LOOPS")) cfg.Loops = std::strtol(loops, nullptr, 10);
  const auto start = std::chrono::steady_clock::now();
  std::jthread engine([&] { korvel::web::CheckURLs({}, urls, out, nullptr, cfg); });
  long results = 0;
  long failed = 0;
  while (auto r = out.Pop()) {
    ++results;
    if (!r->OK) ++failed;
    if (print) fmt::print("{} {} {}: {}\n", r->Status, r->OK, r->URL, r->ErrMsg);
  }
  engine.join();
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fmt::print("urls={} failed={} concurrency={} loops={} seconds={:.3f} urls_per_second={:.0f}\n",
             results, failed, concurrency, cfg.Loops, secs, static_cast<double>(results) / secs);
  return 0;
}
