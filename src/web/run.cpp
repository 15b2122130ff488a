#include "web/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "base/shown_url.h"
#include "web/fragment.h"
#include "web/http.h"
#include "web/retry.h"

namespace korvel::web {
namespace {

// A transfer that failed for want of a local resource while nothing else was in flight is tried
// again this often, this far apart, before its failure is reported.
constexpr int kIdleRetries = 100;
constexpr auto kIdleRetryPause = std::chrono::milliseconds(20);

Result BuildResult(const std::string& url, FetchOutcome outcome, const StatusPolicy& policy,
                   bool checkFragments) {
  outcome.pass = Passes(policy, outcome);
  if (outcome.pass) outcome.err.reset();
  if (outcome.pass && checkFragments && outcome.anchors) {
    const std::optional<std::string_view> fragment = FragmentOf(url);
    if (fragment && !FragmentFound(url, *fragment, *outcome.anchors)) {
      outcome.pass = false;
      outcome.err = simpleError(fmt::format("fragment not found: #{}", *fragment));
    }
  }
  Result r;
  r.URL = url;
  r.OK = outcome.pass;
  r.Status = outcome.status;
  r.ErrMsg = errString(outcome.err);
  r.Err = std::move(outcome.err);
  r.Method = "GET";
  return r;
}

// When the tries of a URL first started at `start` are to be over: the time limit of one try
// times the tries; never without a limit or when that is past what the clock can tell.
RunClock::TimePoint BudgetEnd(RunClock::TimePoint start, std::chrono::nanoseconds timeout,
                              int retries) {
  using Duration = RunClock::TimePoint::duration;
  const auto limit = std::chrono::duration_cast<Duration>(timeout);
  if (limit.count() <= 0 || limit > (Duration::max() - start.time_since_epoch()) / (retries + 1)) {
    return RunClock::TimePoint::max();
  }
  return start + limit * (retries + 1);
}

}  // namespace

Run::Run(const std::vector<const std::string*>& jobs, Limits limits, Policy policy, Runner& runner,
         RunClock& clock, std::stop_token stop, Channel<Result>& out, Channel<Stats>* stats)
    : jobs_(jobs),
      slots_(limits.slots),
      policy_(std::move(policy)),
      runner_(runner),
      clock_(clock),
      stop_(std::move(stop)),
      out_(out),
      stats_(stats),
      progress_{static_cast<std::int64_t>(jobs.size()), 0},
      resources_(jobs),
      schedule_(jobs, limits.slots, limits.perHost),
      jitter_(policy_.jitterSeed) {
  if (policy_.retries > 0) {
    tries_.resize(jobs.size());
    budgetEnds_.resize(jobs.size());
    reached_.resize(schedule_.Hosts());
    heldUntil_.resize(schedule_.Hosts());
  }
}

void Run::Execute() {
  while (!stop_.stop_requested()) {
    WakeDue();
    if (!FillSlots()) return;
    if (runner_.Active() == 0) {
      if (!held_.empty()) {
        if (!WaitOutShortage()) return;
        continue;
      }
      if (timers_.empty()) return;
      clock_.SleepUntil(timers_.begin()->first, stop_);
      continue;
    }
    if (!TakeFinished()) return;
  }
}

bool Run::FillSlots() {
  while (runner_.Active() < slots_) {
    if (!held_.empty()) {
      if (freed_ == 0) return true;
      --freed_;
      const std::size_t job = held_.front().first;
      held_.pop_front();
      if (!Start(job)) return false;
      continue;
    }
    const std::optional<std::size_t> job = schedule_.Take();
    if (!job) return true;
    // A job taken again for a retry fetches its resource once more for every job of it.
    if (!tries_.empty() && tries_[*job] > 0) {
      if (!Start(*job)) return false;
      continue;
    }
    Resources::Turn turn = resources_.Take(*job);
    if (turn.answer) {
      if (!Deliver(*job, std::move(*turn.answer))) return false;
    } else if (turn.fetch && !Start(*job)) {
      return false;
    }
  }
  return true;
}

bool Run::Start(std::size_t job) {
  if (!tries_.empty() && tries_[job]++ == 0) {
    budgetEnds_[job] = BudgetEnd(clock_.Now(), policy_.timeout, policy_.retries);
  }
  const std::size_t host = schedule_.HostOf(job);
  std::optional<FetchOutcome> outcome =
      runner_.Start(*jobs_[job], job, host, schedule_.Waiting(host),
                    policy_.checkFragments && resources_.NamedWithFragment(job));
  if (!outcome) {
    schedule_.Started(job);
    return true;
  }
  if (outcome->localShortage) {
    HoldForShortage(job, std::move(*outcome));
    return true;
  }
  return Settle(job, std::move(*outcome));
}

void Run::HoldForShortage(std::size_t job, FetchOutcome outcome) {
  if (!tries_.empty()) --tries_[job];
  held_.emplace_back(job, std::move(outcome));
}

bool Run::TakeFinished() {
  for (Finished& done : runner_.Wait(UntilDue())) {
    schedule_.Ended(done.tag, done.connectionKept, done.multiplexed, done.roundTrip);
    if (done.outcome.localShortage) {
      HoldForShortage(done.tag, std::move(done.outcome));
      continue;
    }
    if (!held_.empty()) ++freed_;
    idleRounds_ = 0;
    if (RetryLater(done.tag, done.outcome)) continue;
    if (!Settle(done.tag, std::move(done.outcome))) return false;
  }
  return true;
}

bool Run::RetryLater(std::size_t job, const FetchOutcome& outcome) {
  if (tries_.empty()) return false;
  const std::size_t host = schedule_.HostOf(job);
  if (!outcome.err) reached_[host] = true;
  const auto now = clock_.Now();
  const auto calendar = clock_.Calendar();
  // The host is held as its answer asks, whether or not this job has tries left.
  if (HoldsHost(outcome, calendar)) {
    const auto until =
        now + std::min(*RetryAfterDelay(outcome.retryAfter, calendar), kMaxRetryWait);
    if (!heldUntil_[host]) schedule_.Hold(host);
    if (!heldUntil_[host] || *heldUntil_[host] < until) {
      heldUntil_[host] = until;
      timers_.emplace(until, Timer{true, host});
    }
  }
  if (tries_[job] > policy_.retries || !Retryable(outcome, reached_[host])) return false;
  std::chrono::milliseconds wait;
  if (const auto asked = RetryAfterDelay(outcome.retryAfter, calendar)) {
    wait = std::min(*asked, kMaxRetryWait);
  } else {
    wait = Backoff(tries_[job], std::uniform_real_distribution<double>(0, 1)(jitter_));
  }
  const auto due = std::max(now + wait, heldUntil_[host].value_or(now));
  if (due >= budgetEnds_[job]) return false;
  timers_.emplace(due, Timer{false, job});
  if (policy_.debug) {
    policy_.debug(fmt::format("::debug:: Retrying {} (try {} of {}) in {:.1f}s\n",
                              ShownURL(*jobs_[job]), tries_[job] + 1, policy_.retries + 1,
                              std::chrono::duration<double>(due - now).count()));
  }
  return true;
}

void Run::WakeDue() {
  const auto now = clock_.Now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    const Timer timer = timers_.begin()->second;
    timers_.erase(timers_.begin());
    if (!timer.host) {
      schedule_.Again(timer.id);
    } else if (heldUntil_[timer.id] && *heldUntil_[timer.id] <= now) {
      heldUntil_[timer.id].reset();
      schedule_.Release(timer.id);
    }
  }
}

std::optional<std::chrono::milliseconds> Run::UntilDue() const {
  if (timers_.empty()) return std::nullopt;
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(
                                                    timers_.begin()->first - clock_.Now()));
}

// Nothing of this run holds a resource that could come free: waits a little, and reports the
// held failures once waiting has not helped.
bool Run::WaitOutShortage() {
  if (++idleRounds_ <= kIdleRetries) {
    std::this_thread::sleep_for(kIdleRetryPause);
    freed_ = 1;
    return true;
  }
  idleRounds_ = 0;
  for (auto& [job, outcome] : std::exchange(held_, {})) {
    outcome.localShortage = false;
    if (!Settle(job, std::move(outcome))) return false;
  }
  return true;
}

// The outcome of a resource's one exchange, for its first job and every job waiting on it.
bool Run::Settle(std::size_t job, FetchOutcome outcome) {
  const std::vector<std::size_t> waiting = resources_.Settle(job, outcome);
  if (waiting.empty()) return Deliver(job, std::move(outcome));
  if (!Deliver(job, outcome)) return false;
  for (const std::size_t member : waiting) {
    if (!Deliver(member, resources_.For(member, job, outcome))) return false;
  }
  return true;
}

// Waits until the results queue accepts the Result or the run is cancelled.
bool Run::Deliver(std::size_t job, FetchOutcome outcome) {
  if (stop_.stop_requested()) return false;
  if (!out_.Push(
          BuildResult(*jobs_[job], std::move(outcome), policy_.status, policy_.checkFragments),
          stop_))
    return false;
  --progress_.Pending;
  ++progress_.Processed;
  if (stats_ != nullptr && !stop_.stop_requested()) stats_->TryPush(progress_);
  return true;
}

}  // namespace korvel::web
