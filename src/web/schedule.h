#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The order in which a check run starts its jobs. With one slot it is the list order. With
// more, a free slot takes the next job whose host has an idle connection, else the next one
// whose host has no exchange in flight, else the next in list order: connections are reused,
// and the slots spread over the hosts instead of all going to one host of a sorted list at a
// time. Every job is taken exactly once.
namespace korvel::web {

class Schedule {
 public:
  // `urls` are the jobs in list order; the caller keeps them alive.
  Schedule(const std::vector<const std::string*>& urls, bool listOrder);

  // The next job to start, or nothing when every job has been taken.
  std::optional<std::size_t> Take();
  // An exchange for `job` went out to its host.
  void Started(std::size_t job);
  // The exchange for `job` ended; `connectionKept` when its connection can serve another.
  void Ended(std::size_t job, bool connectionKept);

 private:
  struct Host {
    std::vector<std::uint32_t> jobs;  // in list order
    std::size_t next = 0;             // the first job not taken yet
    int inFlight = 0;
    int idle = 0;  // an estimate: connections kept and not in use
  };
  using Entry = std::pair<std::size_t, std::size_t>;  // (first job not taken, host)

  // Changes host `h` with `change`, keeping the three orders of hosts in step.
  template <typename Change>
  void update(std::size_t h, Change change);
  void unlink(std::size_t h);
  void link(std::size_t h);

  bool listOrder_;
  std::vector<Host> hosts_;
  std::vector<std::uint32_t> hostOf_;
  std::set<Entry> waiting_;   // every host with jobs not taken
  std::set<Entry> withIdle_;  // those with an idle connection
  std::set<Entry> quiet_;     // those with no exchange in flight
};

}  // namespace korvel::web
