#include "web/checker.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include "base/parallel.h"
#include "web/http.h"
#include "web/loops.h"
#include "web/resources.h"
#include "web/schedule.h"

namespace korvel::web {
namespace {

constexpr std::int64_t kDefaultWorkers = 8;
// Descriptors one slot may hold: its connection, one kept idle, and the pair of a name lookup.
constexpr std::int64_t kDescriptorsPerSlot = 4;
// Descriptors left for everything else: the loop's wake-up pair, the output files, the terminal.
constexpr std::int64_t kDescriptorReserve = 16;
// A transfer that failed for want of a local resource while nothing else was in flight is tried
// again this often, this far apart, before its failure is reported.
constexpr int kIdleRetries = 100;
constexpr auto kIdleRetryPause = std::chrono::milliseconds(20);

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
std::vector<const std::string*> distinctURLs(const std::vector<std::string>& urls) {
  std::vector<const std::string*> jobs;
  std::unordered_set<std::string_view> seen;
  for (const std::string& url : urls) {
    if (url.empty() || !seen.insert(url).second) continue;
    jobs.push_back(&url);
  }
  return jobs;
}

// The pass list: these statuses mean the link exists but the probe was not let in or was
// asked to come back later; a time-out arrives here as 408.
bool onPassList(std::int64_t status) {
  return status == 401 || status == 403 || status == 408 || status == 429;
}

Result buildResult(const std::string& url, FetchOutcome outcome, const UrlMap* sources) {
  if (onPassList(outcome.status)) {
    outcome.pass = true;
    outcome.err.reset();
  }
  Result r;
  r.URL = url;
  r.OK = outcome.pass;
  r.Status = outcome.status;
  r.ErrMsg = errString(outcome.err);
  r.Err = std::move(outcome.err);
  r.Method = "GET";
  // The texts of the URL's references, in the map's order.
  if (sources != nullptr) r.Sources = sources->SourceTexts(sources->RefsOf(url));
  return r;
}

}  // namespace

std::int64_t Slots(const Config& cfg) {
  const std::int64_t wanted = cfg.MaxConcurrency > 0 ? cfg.MaxConcurrency : kDefaultWorkers;
  if (cfg.FreeDescriptors <= 0) return wanted;
  return std::clamp<std::int64_t>((cfg.FreeDescriptors - kDescriptorReserve) / kDescriptorsPerSlot,
                                  1, wanted);
}

void CheckURLs(std::stop_token stop, const std::vector<std::string>& urls, const UrlMap* sources,
               Channel<Result>& out, Channel<Stats>* stats, const Config& cfg) {
  const CloseOnExit closer(out);
  const std::vector<const std::string*> jobs = distinctURLs(urls);
  if (jobs.empty() || stop.stop_requested()) return;

  // Each slot holds one exchange from its start until its Result is accepted, so at most
  // `slots` exchanges are in flight; with one slot the Results follow the list order.
  const auto slots = static_cast<std::size_t>(Slots(cfg));
  Stats progress{static_cast<std::int64_t>(jobs.size()), 0};
  Resources resources(jobs);
  Schedule schedule(jobs, slots);
  Loops client(cfg, stop, LoopCount(cfg, slots, UsableCpus()), slots);

  // Waits until the results queue accepts the Result or the token is cancelled.
  auto deliver = [&](std::size_t job, FetchOutcome outcome) {
    if (stop.stop_requested()) return false;
    if (!out.Push(buildResult(*jobs[job], std::move(outcome), sources), stop)) return false;
    --progress.Pending;
    ++progress.Processed;
    if (stats != nullptr && !stop.stop_requested()) stats->TryPush(progress);
    return true;
  };
  // The outcome of a resource's one exchange, for its first job and every job waiting on it.
  auto settle = [&](std::size_t job, FetchOutcome outcome) {
    const std::vector<std::size_t> waiting = resources.Settle(job, outcome);
    if (waiting.empty()) return deliver(job, std::move(outcome));
    if (!deliver(job, outcome)) return false;
    for (const std::size_t member : waiting) {
      if (!deliver(member, resources.For(member, job, outcome))) return false;
    }
    return true;
  };

  // Jobs whose transfer failed for want of a local resource, with that outcome: each is tried
  // again once another exchange has ended and given its descriptors back, before any new job.
  std::deque<std::pair<std::size_t, FetchOutcome>> held;
  std::size_t freed = 0;
  int idleRounds = 0;
  // Starts the exchange of `job`; false when the run is to stop.
  auto start = [&](std::size_t job) {
    std::optional<FetchOutcome> outcome =
        client.fetchWithMethod("GET", *jobs[job], job, schedule.HostOf(job));
    if (!outcome) {
      schedule.Started(job);
      return true;
    }
    if (outcome->localShortage) {
      held.emplace_back(job, std::move(*outcome));
      return true;
    }
    return settle(job, std::move(*outcome));
  };

  while (!stop.stop_requested()) {
    while (client.Active() < slots) {
      if (!held.empty()) {
        if (freed == 0) break;
        --freed;
        const std::size_t job = held.front().first;
        held.pop_front();
        if (!start(job)) return;
        continue;
      }
      const std::optional<std::size_t> job = schedule.Take();
      if (!job) break;
      const Resources::Turn turn = resources.Take(*job);
      if (turn.answer) {
        if (!deliver(*job, std::move(*turn.answer))) return;
      } else if (turn.fetch && !start(*job)) {
        return;
      }
    }
    if (client.Active() == 0) {
      if (held.empty()) return;
      // Nothing of this run holds a resource that could come free: wait a little, and report
      // the failure once waiting has not helped.
      if (++idleRounds > kIdleRetries) {
        for (auto& [job, outcome] : std::exchange(held, {})) {
          outcome.localShortage = false;
          if (!settle(job, std::move(outcome))) return;
        }
        idleRounds = 0;
      } else {
        std::this_thread::sleep_for(kIdleRetryPause);
        freed = 1;
      }
      continue;
    }
    for (Loops::Finished& done : client.Wait()) {
      schedule.Ended(done.tag, !done.outcome.err && done.outcome.status > 0, done.roundTrip);
      if (done.outcome.localShortage) {
        held.emplace_back(done.tag, std::move(done.outcome));
        continue;
      }
      if (!held.empty()) ++freed;
      idleRounds = 0;
      if (!settle(done.tag, std::move(done.outcome))) return;
    }
  }
}

}  // namespace korvel::web
