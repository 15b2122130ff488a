#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "web/http.h"
#include "web/share.h"

// The exchanges of a run on one or more event loops. One loop runs in the calling thread; with
// more, each runs in a thread of its own with its own HTTP client and connection cache, and
// the calling thread only hands out jobs and takes back outcomes. A host belongs to the loop
// that took its first job, so that its connections are reused and its connection limit holds;
// a new host goes to the loop with the fewest exchanges in flight. Name lookups and TLS
// sessions are shared by every loop.
namespace korvel::web {

class Loops {
 public:
  using Finished = Client::Finished;

  // `count` loops (at least one) for a run of `slots` exchanges in flight at most.
  Loops(const Config& cfg, std::stop_token stop, std::size_t count, std::size_t slots);
  ~Loops();
  Loops(const Loops&) = delete;
  Loops& operator=(const Loops&) = delete;

  // Starts the exchange `method` `url` identified by `tag`, on the loop of `host` (any number
  // that names the URL's host). With one loop an exchange that cannot be started returns its
  // outcome at once; with more it comes back from Wait.
  std::optional<FetchOutcome> fetchWithMethod(std::string_view method, std::string url,
                                              std::size_t tag, std::size_t host);
  // Waits until at least one exchange has finished and returns those that have; nothing at
  // once when none is in flight or the run's token was cancelled.
  std::vector<Finished> Wait();
  // Exchanges started and not yet returned by Wait.
  std::size_t Active() const;

 private:
  struct Loop;

  Loop& loopFor(std::size_t host);
  void collect(std::vector<Finished> finished);

  std::stop_token stop_;
  Share share_;
  std::unique_ptr<Client> inline_;  // the one loop, in the calling thread
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<Loop*> loopOfHost_;
  std::size_t active_ = 0;
  std::mutex doneMu_;
  std::condition_variable_any doneReady_;
  std::vector<Finished> done_;
};

// The loops a run with `cfg` and `slots` exchanges in flight uses: Config::Loops when set,
// else one per 8 slots, at most one per CPU and at most 8.
std::size_t LoopCount(const Config& cfg, std::size_t slots, std::size_t cpus);

}  // namespace korvel::web
