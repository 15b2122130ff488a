/*
 * Reads the steady and calendar clocks straight from the standard library, and sleeps on a
 * condition variable so that a stop request can end the wait.
 */
#include "web/clock.h"

#include <condition_variable>
#include <mutex>

namespace korvel::web {

RunClock::TimePoint SystemClock::Now() const {
  return std::chrono::steady_clock::now();
}

std::chrono::system_clock::time_point SystemClock::Calendar() const {
  return std::chrono::system_clock::now();
}

void SystemClock::SleepUntil(TimePoint until, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any woken;
  std::unique_lock lock(mu);
  // The predicate never holds, so a spurious wake-up goes back to waiting.
  woken.wait_until(lock, stop, until, [] { return false; });
}

}  // namespace korvel::web
