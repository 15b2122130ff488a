/*
 * Groups the jobs by origin and picks the next one from the front of ordered sets of hosts. A host
 * that is not held and has jobs left sits in waiting_ and in at most one of three further sets,
 * chosen by its idle connections and exchanges in flight. Once built, a host changes only through
 * Update, which takes it out of the sets, changes it and files it anew. Take marks a job as taken;
 * the counts move when the caller reports Started and Ended.
 */
#include "web/schedule.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/text.h"

namespace korvel::web {
namespace {

// The scheme and authority of a URL, lower case: connections are kept per such origin. A text
// without "://" is an origin of its own.
std::string OriginOf(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  const auto end = url.find_first_of("/?#", sep + 3);
  return text::AsciiLower(url.substr(0, end));
}

}  // namespace

Schedule::Schedule(const std::vector<const std::string*>& urls, std::size_t slots,
                   std::size_t hostLimit)
    : listOrder_(slots == 1), hostLimit_(hostLimit) {
  std::unordered_map<std::string, std::uint32_t> index;
  hostOf_.reserve(urls.size());
  for (std::size_t job = 0; job < urls.size(); ++job) {
    const auto [it, added] =
        index.try_emplace(OriginOf(*urls[job]), static_cast<std::uint32_t>(hosts_.size()));
    if (added) hosts_.emplace_back();
    hosts_[it->second].jobs.push_back(static_cast<std::uint32_t>(job));
    hostOf_.push_back(it->second);
  }
  for (std::size_t h = 0; h < hosts_.size(); ++h) Link(h);
}

void Schedule::Unlink(std::size_t h) {
  const Host& host = hosts_[h];
  if (host.held || host.Left() == 0) return;
  const Entry key{host.Front(), h};
  waiting_.erase(key);
  withIdle_.erase(key);
  quiet_.erase(key);
  // Uses the key stored by Link: the run-wide mean may have moved since, and a recomputed key
  // would miss the entry.
  busy_.erase(BusyEntry{host.busyKey, key.first, h});
}

void Schedule::Link(std::size_t h) {
  Host& host = hosts_[h];
  if (host.held || host.Left() == 0) return;
  const Entry key{host.Front(), h};
  waiting_.insert(key);
  if (host.inFlight > 0) {
    // Negated so that the longest work sorts first: 6 jobs left at 200 µs over 3 exchanges give
    // -400, ahead of a host at -100.
    host.busyKey = -static_cast<double>(host.Left()) * ExpectedRoundTrip(host) /
                   static_cast<double>(host.inFlight);
  }
  if (host.idle > 0 && host.inFlight < hostLimit_) {
    withIdle_.insert(key);
  } else if (host.inFlight == 0) {
    // A host at its limit joins none of the three sets, so with several slots Take passes it over
    // until an exchange ends.
    quiet_.insert(key);
  } else if (host.inFlight < hostLimit_) {
    busy_.emplace(host.busyKey, key.first, h);
  }
}

double Schedule::ExpectedRoundTrip(const Host& host) const {
  if (host.answered > 0) return static_cast<double>(host.roundTrips.count()) / host.answered;
  if (answered_ > 0) return static_cast<double>(roundTrips_.count()) / answered_;
  return 1;
}

template <typename Change>
void Schedule::Update(std::size_t h, Change change) {
  Unlink(h);
  change(hosts_[h]);
  Link(h);
}

std::optional<std::size_t> Schedule::Take() {
  std::optional<Entry> pick;
  if (listOrder_) {
    if (!waiting_.empty()) pick = *waiting_.begin();
  } else if (!withIdle_.empty()) {
    pick = *withIdle_.begin();
  } else if (!quiet_.empty()) {
    pick = *quiet_.begin();
  } else if (!busy_.empty()) {
    const auto& [key, job, h] = *busy_.begin();
    pick = Entry{job, h};
  }
  if (!pick) return std::nullopt;
  const auto [job, h] = *pick;
  // Removes the job Front() named, so handed-back jobs go first here too.
  Update(h, [](Host& host) {
    if (host.again.empty()) {
      ++host.next;
    } else {
      host.again.erase(host.again.begin());
    }
  });
  return job;
}

void Schedule::Again(std::size_t job) {
  Update(hostOf_[job], [&](Host& host) { host.again.insert(static_cast<std::uint32_t>(job)); });
}

void Schedule::Hold(std::size_t host) {
  // Unlink runs before the flag is set, so the host leaves its sets; Link then skips it until
  // Release.
  Update(host, [](Host& h) { h.held = true; });
}

void Schedule::Release(std::size_t host) {
  Update(host, [](Host& h) { h.held = false; });
}

void Schedule::Started(std::size_t job) {
  Update(hostOf_[job], [](Host& host) {
    ++host.inFlight;
    if (host.idle > 0 && !host.multiplexed) --host.idle;
  });
}

void Schedule::Ended(std::size_t job, bool connectionKept, bool multiplexed,
                     std::chrono::microseconds roundTrip) {
  if (roundTrip.count() > 0) {
    roundTrips_ += roundTrip;
    ++answered_;
  }
  Update(hostOf_[job], [&](Host& host) {
    --host.inFlight;
    host.multiplexed = multiplexed;
    if (multiplexed) {
      host.idle = connectionKept ? 1 : 0;
    } else if (connectionKept) {
      // A connection not kept needs no change here, as Started already took it off the idle count.
      ++host.idle;
    }
    if (roundTrip.count() > 0) {
      host.roundTrips += roundTrip;
      ++host.answered;
    }
  });
}

}  // namespace korvel::web
