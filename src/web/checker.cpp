#include "web/checker.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <string_view>
#include <unordered_set>

#include "base/parallel.h"
#include "web/clock.h"
#include "web/http.h"
#include "web/loops.h"
#include "web/run.h"
#include "web/share.h"

namespace korvel::web {
namespace {

constexpr std::int64_t kDefaultWorkers = 8;
// Descriptors one slot may hold: its connection, one kept idle, and the pair of a name lookup.
constexpr std::int64_t kDescriptorsPerSlot = 4;
// Descriptors left for everything else: the loop's wake-up pair, the output files, the terminal.
constexpr std::int64_t kDescriptorReserve = 16;

// Closes the results queue on every way out of the run.
class CloseOnExit {
 public:
  explicit CloseOnExit(Channel<Result>& out) : out_(out) {}
  ~CloseOnExit() { out_.Close(); }
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  Channel<Result>& out_;
};

// The distinct non-empty URLs in list order; the first occurrence of an exact text wins.
std::vector<const std::string*> DistinctURLs(const std::vector<std::string>& urls) {
  std::vector<const std::string*> jobs;
  std::unordered_set<std::string_view> seen;
  for (const std::string& url : urls) {
    if (url.empty() || !seen.insert(url).second) continue;
    jobs.push_back(&url);
  }
  return jobs;
}

// The exchanges in flight to one host at most: MaxConcurrency when it is positive, else no
// limit beyond the slots.
std::size_t PerHostLimit(const Config& cfg) {
  return cfg.MaxConcurrency > 0 ? static_cast<std::size_t>(cfg.MaxConcurrency)
                                : std::numeric_limits<std::size_t>::max();
}

}  // namespace

std::int64_t Slots(const Config& cfg) {
  const std::int64_t wanted = cfg.MaxConcurrency > 0 ? cfg.MaxConcurrency : kDefaultWorkers;
  if (cfg.FreeDescriptors <= 0) return wanted;
  return std::clamp<std::int64_t>((cfg.FreeDescriptors - kDescriptorReserve) / kDescriptorsPerSlot,
                                  1, wanted);
}

void CheckURLs(std::stop_token stop, const std::vector<std::string>& urls, Channel<Result>& out,
               Channel<Stats>* stats, const Config& cfg) {
  const CloseOnExit closer(out);
  const std::vector<const std::string*> jobs = DistinctURLs(urls);
  if (jobs.empty() || stop.stop_requested()) return;

  const auto slots = static_cast<std::size_t>(Slots(cfg));
  const Share share(cfg.Trust);
  const std::size_t loops = LoopCount(cfg, slots, UsableCpus());
  std::unique_ptr<Runner> runner;
  if (loops <= 1) {
    runner = std::make_unique<Client>(cfg, stop, share);
  } else {
    runner = std::make_unique<LoopThreads>(cfg, stop, share, loops, slots);
  }
  SystemClock clock;
  Run::Policy policy{cfg.Status, cfg.Retries,       cfg.RequestTimeout, std::random_device{}(),
                     cfg.Debug,  cfg.CheckFragments};
  Run(jobs, Run::Limits{slots, PerHostLimit(cfg)}, std::move(policy), *runner, clock, stop, out,
      stats)
      .Execute();
}

}  // namespace korvel::web
