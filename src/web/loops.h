#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "web/http.h"
#include "web/runner.h"
#include "web/share.h"

// The exchanges of a run on several event loops, each in a thread of its own with its own HTTP
// client and connection cache; the calling thread only hands out jobs and takes back outcomes. A
// host belongs to the loop that took its first job, so that its connections are reused and its
// connection limit holds; a new host goes to the loop with the fewest exchanges in flight. Name
// lookups and TLS sessions are shared by every loop.
namespace korvel::web {

class LoopThreads : public Runner {
 public:
  // `count` loop threads for a run of `slots` exchanges in flight at most; `share` outlives
  // them.
  LoopThreads(const Config& cfg, std::stop_token stop, const Share& share, std::size_t count,
              std::size_t slots);
  ~LoopThreads() override;
  LoopThreads(const LoopThreads&) = delete;
  LoopThreads& operator=(const LoopThreads&) = delete;

  // Starts the exchange on the loop of `host`; one that cannot be started comes back from
  // Wait.
  std::optional<FetchOutcome> Start(std::string url, std::size_t tag, std::size_t host, bool more,
                                    bool readPage) override;
  std::vector<Finished> Wait(std::optional<std::chrono::milliseconds> within) override;
  std::size_t Active() const override { return active_; }

 private:
  struct Loop;

  Loop& LoopFor(std::size_t host);
  void Collect(std::vector<Finished> finished);

  std::stop_token stop_;
  std::vector<Loop*> loopOfHost_;
  std::size_t active_ = 0;
  std::mutex doneMu_;
  std::condition_variable_any doneReady_;
  std::vector<Finished> done_;
  // Declared last, so destroyed first: each loop's thread is asked to stop and joined (its
  // Loop's last member) before that loop's client goes and before the members above, which
  // the threads hand their outcomes to.
  std::vector<std::unique_ptr<Loop>> loops_;
};

// The loops a run with `cfg` and `slots` exchanges in flight uses: Config::Loops when set,
// else one per 8 slots, at most one per CPU and at most 8.
std::size_t LoopCount(const Config& cfg, std::size_t slots, std::size_t cpus);

}  // namespace korvel::web
