#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// The order in which a check run starts its jobs. With one slot it is the list order. With
// more, no slot idles while a job can start: a free slot takes the next job whose host has an
// idle connection, else the next one whose host has no exchange in flight, else one of the
// host that would take longest to serve the jobs it has left on the exchanges it has in
// flight (its round trips as measured so far), on a new connection, as long as that host has
// fewer exchanges in flight than the per-host limit. Connections are reused, every host gets
// one before any gets a second, and further connections go where the work is, so that the
// hosts run dry together. A host whose connection carries streams (HTTP/2) counts as having an
// idle connection while that connection is open and the host is below its limit: a new stream
// costs no set-up. Every job is taken once, and again each time it is handed back for a
// retry, before the jobs of its host not taken yet; a held host's jobs are not taken at all.
namespace korvel::web {

class Schedule {
 public:
  // `urls` are the jobs in list order, for `slots` exchanges in flight at most and
  // `hostLimit` at most to one host; the caller keeps them alive.
  Schedule(const std::vector<const std::string*>& urls, std::size_t slots, std::size_t hostLimit);

  // The host of `job`, a number below the count of distinct hosts.
  std::size_t HostOf(std::size_t job) const { return hostOf_[job]; }
  std::size_t Hosts() const { return hosts_.size(); }
  // Whether host `host` has jobs not taken yet (or handed back).
  bool Waiting(std::size_t host) const { return hosts_[host].Left() > 0; }

  // The next job to start, or nothing when every job has been taken or each job left waits
  // for a connection in use (an exchange is then in flight).
  std::optional<std::size_t> Take();
  // An exchange for `job` went out to its host.
  void Started(std::size_t job);
  // The exchange for `job` ended; `connectionKept` when its connection can serve another,
  // `multiplexed` when it carries several at once. `roundTrip` is the time its answer took,
  // zero when unknown.
  void Ended(std::size_t job, bool connectionKept, bool multiplexed,
             std::chrono::microseconds roundTrip);
  // `job`, taken before and ended, is to be taken again.
  void Again(std::size_t job);
  // None of host `host`'s jobs is taken from Hold until Release.
  void Hold(std::size_t host);
  void Release(std::size_t host);

 private:
  struct Host {
    std::vector<std::uint32_t> jobs;  // in list order
    std::size_t next = 0;             // the first job not taken yet
    std::set<std::uint32_t> again;    // jobs handed back, taken before the others
    bool held = false;
    std::size_t inFlight = 0;
    int idle = 0;  // an estimate: connections kept and not in use, or 1 for an open stream one
    bool multiplexed = false;
    std::chrono::microseconds roundTrips{0};
    int answered = 0;    // exchanges with a known round trip
    double busyKey = 0;  // its key in busy_ while it is there

    std::size_t Left() const { return jobs.size() - next + again.size(); }
    std::uint32_t Front() const { return again.empty() ? jobs[next] : *again.begin(); }
  };
  using Entry = std::pair<std::size_t, std::size_t>;  // (first job to take, host)
  // (minus the time the host needs for its jobs left, first job to take, host)
  using BusyEntry = std::tuple<double, std::size_t, std::size_t>;

  // Changes host `h` with `change`, keeping the orders of hosts in step.
  template <typename Change>
  void Update(std::size_t h, Change change);
  void Unlink(std::size_t h);
  void Link(std::size_t h);
  // The round trip to expect from host `h`: its own mean, else the run's, else one unit.
  double ExpectedRoundTrip(const Host& host) const;

  bool listOrder_;
  std::size_t hostLimit_;
  std::vector<Host> hosts_;
  std::vector<std::uint32_t> hostOf_;
  std::chrono::microseconds roundTrips_{0};  // over every host
  int answered_ = 0;
  std::set<Entry> waiting_;   // every host not held with jobs to take
  std::set<Entry> withIdle_;  // those with an idle connection
  std::set<Entry> quiet_;     // those with no exchange in flight
  std::set<BusyEntry> busy_;  // the others below the per-host limit, longest to serve first
};

}  // namespace korvel::web
