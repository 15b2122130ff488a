/*
 * Checks that EngineConfig passes the concurrency on and turns whole seconds into a nanosecond
 * timeout, with zero and negative input both giving zero.
 */
#include "cmd/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace korvel::cmd {
namespace {

TEST(EngineConfig, TakesTheConcurrencyAndTheTimeoutInSeconds) {
  using std::chrono::nanoseconds;
  // The largest input would overflow 64-bit nanoseconds when multiplied, so the expected result is
  // kMax / 1'000'000'000 = 9223372036 whole seconds.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t seconds;
    nanoseconds want;
  } cases[] = {
      {10, std::chrono::seconds(10)},
      {0, nanoseconds(0)},
      {-3, nanoseconds(0)},                                // no limit
      {kMax, std::chrono::seconds(kMax / 1'000'000'000)},  // saturates, never wraps
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.maxConcurrency = 7;
    settings.timeoutSeconds = c.seconds;
    const web::Config cfg = EngineConfig(settings);
    EXPECT_EQ(cfg.MaxConcurrency, 7);
    EXPECT_EQ(cfg.RequestTimeout, c.want) << c.seconds;
  }
  EXPECT_EQ(EngineConfig(Settings{}).RequestTimeout, std::chrono::seconds(10));
}

}  // namespace
}  // namespace korvel::cmd
