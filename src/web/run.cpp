#include "web/run.h"

#include <chrono>
#include <optional>
#include <thread>

#include "web/http.h"

namespace korvel::web {
namespace {

// A transfer that failed for want of a local resource while nothing else was in flight is tried
// again this often, this far apart, before its failure is reported.
constexpr int kIdleRetries = 100;
constexpr auto kIdleRetryPause = std::chrono::milliseconds(20);

Result buildResult(const std::string& url, FetchOutcome outcome, const StatusPolicy& policy) {
  outcome.pass = Passes(policy, outcome);
  if (outcome.pass) outcome.err.reset();
  Result r;
  r.URL = url;
  r.OK = outcome.pass;
  r.Status = outcome.status;
  r.ErrMsg = errString(outcome.err);
  r.Err = std::move(outcome.err);
  r.Method = "GET";
  return r;
}

}  // namespace

Run::Run(const std::vector<const std::string*>& jobs, Limits limits, Policy policy, Runner& runner,
         std::stop_token stop, Channel<Result>& out, Channel<Stats>* stats)
    : jobs_(jobs),
      slots_(limits.slots),
      policy_(std::move(policy)),
      runner_(runner),
      stop_(std::move(stop)),
      out_(out),
      stats_(stats),
      progress_{static_cast<std::int64_t>(jobs.size()), 0},
      resources_(jobs),
      schedule_(jobs, limits.slots, limits.perHost) {}

void Run::Execute() {
  while (!stop_.stop_requested()) {
    if (!fillSlots()) return;
    if (runner_.Active() == 0) {
      if (held_.empty()) return;
      if (!waitOutShortage()) return;
      continue;
    }
    if (!takeFinished()) return;
  }
}

bool Run::fillSlots() {
  while (runner_.Active() < slots_) {
    if (!held_.empty()) {
      if (freed_ == 0) return true;
      --freed_;
      const std::size_t job = held_.front().first;
      held_.pop_front();
      if (!start(job)) return false;
      continue;
    }
    const std::optional<std::size_t> job = schedule_.Take();
    if (!job) return true;
    Resources::Turn turn = resources_.Take(*job);
    if (turn.answer) {
      if (!deliver(*job, std::move(*turn.answer))) return false;
    } else if (turn.fetch && !start(*job)) {
      return false;
    }
  }
  return true;
}

bool Run::start(std::size_t job) {
  std::optional<FetchOutcome> outcome = runner_.Start(*jobs_[job], job, schedule_.HostOf(job));
  if (!outcome) {
    schedule_.Started(job);
    return true;
  }
  if (outcome->localShortage) {
    held_.emplace_back(job, std::move(*outcome));
    return true;
  }
  return settle(job, std::move(*outcome));
}

bool Run::takeFinished() {
  for (Finished& done : runner_.Wait()) {
    schedule_.Ended(done.tag, done.connectionKept, done.roundTrip);
    if (done.outcome.localShortage) {
      held_.emplace_back(done.tag, std::move(done.outcome));
      continue;
    }
    if (!held_.empty()) ++freed_;
    idleRounds_ = 0;
    if (!settle(done.tag, std::move(done.outcome))) return false;
  }
  return true;
}

// Nothing of this run holds a resource that could come free: waits a little, and reports the
// held failures once waiting has not helped.
bool Run::waitOutShortage() {
  if (++idleRounds_ <= kIdleRetries) {
    std::this_thread::sleep_for(kIdleRetryPause);
    freed_ = 1;
    return true;
  }
  idleRounds_ = 0;
  for (auto& [job, outcome] : std::exchange(held_, {})) {
    outcome.localShortage = false;
    if (!settle(job, std::move(outcome))) return false;
  }
  return true;
}

// The outcome of a resource's one exchange, for its first job and every job waiting on it.
bool Run::settle(std::size_t job, FetchOutcome outcome) {
  const std::vector<std::size_t> waiting = resources_.Settle(job, outcome);
  if (waiting.empty()) return deliver(job, std::move(outcome));
  if (!deliver(job, outcome)) return false;
  for (const std::size_t member : waiting) {
    if (!deliver(member, resources_.For(member, job, outcome))) return false;
  }
  return true;
}

// Waits until the results queue accepts the Result or the run is cancelled.
bool Run::deliver(std::size_t job, FetchOutcome outcome) {
  if (stop_.stop_requested()) return false;
  if (!out_.Push(buildResult(*jobs_[job], std::move(outcome), policy_.status), stop_)) return false;
  --progress_.Pending;
  ++progress_.Processed;
  if (stats_ != nullptr && !stop_.stop_requested()) stats_->TryPush(progress_);
  return true;
}

}  // namespace korvel::web
