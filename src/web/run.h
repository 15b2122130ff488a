#pragma once

#include <cstddef>
#include <deque>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "web/resources.h"
#include "web/result.h"
#include "web/runner.h"
#include "web/schedule.h"

// One check run as a plan over a runner: the schedule says which job starts when a slot is
// free, one exchange serves every URL of a resource, a job that failed for want of a local
// resource is tried again, and each outcome is delivered as a Result. Each slot holds one
// exchange from its start until its Result is accepted, so at most `slots` exchanges are in
// flight; with one slot the Results follow the list order.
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
  };

  // `jobs` are the distinct URLs in list order; they, the runner and the channels outlive the
  // run. `stats` may be null and is never waited on.
  Run(const std::vector<const std::string*>& jobs, Limits limits, Policy policy, Runner& runner,
      std::stop_token stop, Channel<Result>& out, Channel<Stats>* stats);

  // Runs every job to its Result; returns once all are delivered or the run is to stop.
  void Execute();

 private:
  // Each returns false when the run is to stop.
  bool fillSlots();
  bool start(std::size_t job);
  bool takeFinished();
  bool waitOutShortage();
  bool settle(std::size_t job, FetchOutcome outcome);
  bool deliver(std::size_t job, FetchOutcome outcome);

  const std::vector<const std::string*>& jobs_;
  std::size_t slots_;
  Policy policy_;
  Runner& runner_;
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
};

}  // namespace korvel::web
