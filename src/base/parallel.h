#pragma once

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// Spreading independent pieces of work over the CPUs this process may use.
namespace korvel {

// The CPUs this process may run on, at least 1.
inline std::size_t UsableCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&cpus)));
}

// Runs fn(i) for every i below n, spread over up to threads threads (this one among them);
// returns when every call has.
template <class Fn>
void ForEachIndex(std::size_t n, std::size_t threads, Fn fn) {
  std::atomic<std::size_t> next = 0;
  auto some = [&] {
    for (std::size_t i = next++; i < n; i = next++) fn(i);
  };
  std::vector<std::jthread> helpers;
  try {
    for (std::size_t i = 1; i < std::min(threads, n); ++i) helpers.emplace_back(some);
  } catch (const std::system_error&) {
    // Fewer helpers; this thread does the rest.
  }
  some();
}

}  // namespace korvel
