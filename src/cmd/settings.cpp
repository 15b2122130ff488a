/*
 * Derives from the settings the debug switch and the web::Config that the commands work with.
 */
#include "cmd/settings.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace korvel::cmd {

DebugLines shouldDebug(const Settings& settings) {
  return settings.debugLogs || settings.runnerDebug ? DebugLines::On : DebugLines::Off;
}

web::Config EngineConfig(const Settings& settings) {
  // The most whole seconds that an int64 count of nanoseconds can hold, 9223372036; a negative
  // time-out is clamped to 0.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  web::Config cfg;
  cfg.MaxConcurrency = settings.maxConcurrency;
  cfg.RequestTimeout =
      std::chrono::seconds(std::clamp<std::int64_t>(settings.timeoutSeconds, 0, kMaxSeconds));
  cfg.Proxy = settings.proxy;
  cfg.Trust = settings.trust;
  return cfg;
}

}  // namespace korvel::cmd
