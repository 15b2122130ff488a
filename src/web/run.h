#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "web/clock.h"
#include "web/resources.h"
#include "web/result.h"
#include "web/runner.h"
#include "web/schedule.h"

// One check run as a plan over a runner: the schedule says which job starts when a slot is
// free, one exchange serves every URL of a resource, a job that failed for want of a local
// resource is tried again, a job that failed in a way worth retrying is tried again after a
// wait, and each outcome is delivered as a Result. Each slot holds one exchange from its start
// until its Result is accepted or its retry waits, so at most `slots` exchanges are in flight;
// with one slot and no retries the Results follow the list order.
namespace korvel::web {

class Run {
 public:
  struct Limits {
    std::size_t slots = 1;
    std::size_t perHost = 1;  // exchanges in flight to one host at most
  };
  // What the run makes of outcomes.
  struct Policy {
    StatusPolicy status;
    // Further tries of a URL whose try failed in a way worth retrying.
    int retries = 0;
    // The time limit of one try; a URL's tries and the waits between them end within this
    // times retries + 1. Zero: no limit.
    std::chrono::nanoseconds timeout{0};
    std::uint32_t jitterSeed = 0;
    // Receives a "::debug::" line for each retry; may be empty.
    std::function<void(std::string_view)> debug;
    // A URL with a fragment that passes otherwise fails when its HTML page names nothing so.
    bool checkFragments = false;
  };

  // `jobs` are the distinct URLs in list order; they, the runner, the clock and the channels
  // outlive the run. `stats` may be null and is never waited on.
  Run(const std::vector<const std::string*>& jobs, Limits limits, Policy policy, Runner& runner,
      RunClock& clock, std::stop_token stop, Channel<Result>& out, Channel<Stats>* stats);

  // Runs every job to its Result; returns once all are delivered or the run is to stop.
  void Execute();

 private:
  // What a timer does when it is due: the job's wait before its next try is over, or the
  // host's hold is.
  struct Timer {
    bool host = false;
    std::size_t id = 0;  // a job, or a host
  };

  // Each returns false when the run is to stop.
  bool FillSlots();
  bool Start(std::size_t job);
  bool TakeFinished();
  bool WaitOutShortage();
  // Keeps a job whose try failed for want of a local resource; that try is not one of its own.
  void HoldForShortage(std::size_t job, FetchOutcome outcome);
  bool Settle(std::size_t job, FetchOutcome outcome);
  bool Deliver(std::size_t job, FetchOutcome outcome);
  // Whether the outcome of `job`'s try is left for a retry instead of being settled.
  bool RetryLater(std::size_t job, const FetchOutcome& outcome);
  // Hands the jobs whose wait is over back to the schedule, and lets held hosts go.
  void WakeDue();
  // How long a Wait may take before a timer is due; nothing without one.
  std::optional<std::chrono::milliseconds> UntilDue() const;

  const std::vector<const std::string*>& jobs_;
  std::size_t slots_;
  Policy policy_;
  Runner& runner_;
  RunClock& clock_;
  std::stop_token stop_;
  Channel<Result>& out_;
  Channel<Stats>* stats_;
  Stats progress_;
  Resources resources_;
  Schedule schedule_;
  // Jobs whose transfer failed for want of a local resource, with that outcome: each is tried
  // again once another exchange has ended and given its descriptors back, before any new job.
  std::deque<std::pair<std::size_t, FetchOutcome>> held_;
  std::size_t freed_ = 0;  // held jobs that may be tried again now
  int idleRounds_ = 0;     // pauses in a row with nothing in flight and jobs held
  // With retries: per job, its tries started and when its time is up; per host, whether it
  // answered and until when it is held.
  std::vector<int> tries_;
  std::vector<RunClock::TimePoint> budgetEnds_;
  std::vector<bool> reached_;
  std::vector<std::optional<RunClock::TimePoint>> heldUntil_;
  std::multimap<RunClock::TimePoint, Timer> timers_;
  std::minstd_rand jitter_;
};

}  // namespace korvel::web
