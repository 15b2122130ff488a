#pragma once

#include <chrono>
#include <stop_token>

// The time a check run goes by: a steady clock for its waits, and the calendar for the dates
// that servers name. Injected, so that tests of the waits need no real sleeps.
namespace korvel::web {

class RunClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~RunClock() = default;
  virtual TimePoint Now() const = 0;
  virtual std::chrono::system_clock::time_point Calendar() const = 0;
  // Returns at `until`, or sooner once `stop` is cancelled.
  virtual void SleepUntil(TimePoint until, std::stop_token stop) = 0;
};

// The machine's clocks.
class SystemClock final : public RunClock {
 public:
  TimePoint Now() const override;
  std::chrono::system_clock::time_point Calendar() const override;
  void SleepUntil(TimePoint until, std::stop_token stop) override;
};

}  // namespace korvel::web
