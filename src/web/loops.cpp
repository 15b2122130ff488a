#include "web/loops.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace korvel::web {
namespace {

constexpr std::size_t kSlotsPerLoop = 8;
constexpr std::size_t kMaxLoops = 8;

}  // namespace

// A configured count may exceed kMaxLoops but not the slots. Otherwise 40 slots on 16 cpus give
// min(40 / 8, 16, 8) = 5 loops, and fewer than 16 slots give one.
std::size_t LoopCount(const Config& cfg, std::size_t slots, std::size_t cpus) {
  const std::size_t wanted = cfg.Loops > 0
                                 ? static_cast<std::size_t>(cfg.Loops)
                                 : std::min<std::size_t>({slots / kSlotsPerLoop, cpus, kMaxLoops});
  return std::clamp<std::size_t>(wanted, 1, std::max<std::size_t>(slots, 1));
}

// One loop thread: its client, the jobs handed to it and not yet started, and the count of
// exchanges it has given back.
struct LoopThreads::Loop {
  struct Job {
    std::string url;
    std::size_t tag = 0;
    bool more = false;
    bool readPage = false;
  };

  Client client;
  std::mutex mu;
  std::condition_variable_any jobsReady;
  std::vector<Job> jobs;
  std::size_t handedOut = 0;  // by the calling thread only
  std::atomic<std::size_t> givenBack = 0;
  std::jthread thread;  // declared last: stopped and joined before the rest of the loop goes

  Loop(const Config& cfg, std::stop_token stop, const Share& share, std::int64_t idleShare)
      : client(cfg, stop, share, idleShare) {}

  std::size_t InFlight() const { return handedOut - givenBack.load(); }

  void Hand(Job job) {
    {
      const std::lock_guard lock(mu);
      jobs.push_back(std::move(job));
    }
    jobsReady.notify_one();
    client.Wake();
  }

  // Starts the jobs handed over and drives the client until the run ends or is cancelled.
  void Serve(std::stop_token quit, std::stop_token cancelled, LoopThreads& owner) {
    // Neither token wakes the other's waits: a cancelled run also ends the wait for jobs.
    const std::stop_callback onCancel(cancelled, [&] {
      { const std::lock_guard lock(mu); }
      jobsReady.notify_one();
    });
    const std::stop_callback onQuit(quit, [&] { client.Wake(); });
    while (true) {
      std::vector<Job> taken;
      {
        std::unique_lock lock(mu);
        if (client.Active() == 0) {
          jobsReady.wait(lock, quit, [&] { return !jobs.empty() || cancelled.stop_requested(); });
        }
        if (quit.stop_requested() || cancelled.stop_requested()) return;
        taken.swap(jobs);
      }
      std::vector<Finished> finished;
      for (Job& job : taken) {
        if (auto outcome = client.Start(std::move(job.url), job.tag, 0, job.more, job.readPage)) {
          finished.push_back(Finished{job.tag, std::move(*outcome), {}, false, false});
        }
      }
      if (finished.empty() && client.Active() > 0) finished = client.Wait(std::nullopt);
      if (finished.empty()) continue;
      givenBack += finished.size();
      owner.Collect(std::move(finished));
    }
  }
};

LoopThreads::LoopThreads(const Config& cfg, std::stop_token stop, const Share& share,
                         std::size_t count, std::size_t slots)
    : stop_(stop) {
  // The run's idle connections, 2 per slot, shared out over the loops.
  const auto idleShare = static_cast<std::int64_t>((2 * slots + count - 1) / count);
  for (std::size_t i = 0; i < count; ++i) {
    loops_.push_back(std::make_unique<Loop>(cfg, stop, share, idleShare));
  }
  for (const auto& loop : loops_) {
    loop->thread = std::jthread(
        [this, &loop = *loop](std::stop_token quit) { loop.Serve(quit, stop_, *this); });
  }
}

LoopThreads::~LoopThreads() = default;

LoopThreads::Loop& LoopThreads::LoopFor(std::size_t host) {
  if (host >= loopOfHost_.size()) loopOfHost_.resize(host + 1, nullptr);
  Loop*& loop = loopOfHost_[host];
  if (loop == nullptr) {
    loop = std::min_element(loops_.begin(), loops_.end(), [](const auto& a, const auto& b) {
             return a->InFlight() < b->InFlight();
           })->get();
  }
  return *loop;
}

std::optional<FetchOutcome> LoopThreads::Start(std::string url, std::size_t tag, std::size_t host,
                                               bool more, bool readPage) {
  Loop& loop = LoopFor(host);
  ++loop.handedOut;
  ++active_;
  loop.Hand(Loop::Job{std::move(url), tag, more, readPage});
  return std::nullopt;
}

void LoopThreads::Collect(std::vector<Finished> finished) {
  {
    const std::lock_guard lock(doneMu_);
    if (done_.empty()) {
      done_ = std::move(finished);
    } else {
      std::move(finished.begin(), finished.end(), std::back_inserter(done_));
    }
  }
  doneReady_.notify_one();
}

std::vector<Finished> LoopThreads::Wait(std::optional<std::chrono::milliseconds> within) {
  if (active_ == 0) return {};
  std::unique_lock lock(doneMu_);
  const auto ready = [&] { return !done_.empty(); };
  if (within) {
    doneReady_.wait_for(lock, stop_, *within, ready);
  } else {
    doneReady_.wait(lock, stop_, ready);
  }
  if (stop_.stop_requested()) return {};
  std::vector<Finished> out = std::exchange(done_, {});
  active_ -= out.size();
  return out;
}

}  // namespace korvel::web
