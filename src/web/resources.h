#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "web/http.h"

// URLs that differ only in their fragment name one resource, and the server never sees the
// fragment: the resource is fetched once, by the first of its jobs to be taken, and its outcome
// is given to each of the others under its own URL.
namespace korvel::web {

class Resources {
 public:
  // `jobs` are the distinct URLs of the run; the caller keeps them alive.
  explicit Resources(const std::vector<const std::string*>& jobs);

  // What a job taken from the schedule does: fetch its resource, answer at once with the
  // outcome already in, or (neither) wait for the exchange in flight.
  struct Turn {
    bool fetch = false;
    std::optional<FetchOutcome> answer;
  };
  Turn Take(std::size_t job);

  // The fetch by `job` ended with `outcome`: the jobs that waited for it, in the order taken.
  std::vector<std::size_t> Settle(std::size_t job, const FetchOutcome& outcome);

  // Whether some URL of the job's resource has a fragment.
  bool NamedWithFragment(std::size_t job) const;

  // The outcome of the fetch by `fetcher` as `member` reports it: an error naming the
  // fetcher's URL names the member's.
  FetchOutcome For(std::size_t member, std::size_t fetcher, FetchOutcome outcome) const;

 private:
  struct Shared {
    std::size_t untaken = 0;  // jobs of the resource not taken yet
    std::optional<std::size_t> fetcher;
    std::vector<std::size_t> waiting;
    std::optional<FetchOutcome> outcome;  // kept while jobs of it are still to be taken
  };
  static constexpr std::uint32_t kAlone = UINT32_MAX;

  const std::vector<const std::string*>& jobs_;
  std::vector<std::uint32_t> group_;  // per job: its entry in shared_, or kAlone
  std::vector<Shared> shared_;
};

}  // namespace korvel::web
