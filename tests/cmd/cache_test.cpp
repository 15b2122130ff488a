#include "cmd/cache.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel::cmd {
namespace {

TEST(ParseMaxAge, ReadsCountsOfSecondsMinutesHoursAndDays) {
  const struct {
    std::string text;
    std::int64_t seconds;  // 0: refused
  } cases[] = {
      {"24h", 86400},    {"30m", 1800},    {"7d", 604800}, {"90s", 90},
      {"1d12h", 129600}, {"1h1m1s", 3661}, {"", 0},        {"0m", 0},
      {"10", 0},         {"h", 0},         {"-1h", 0},     {"1w", 0},
      {"1h ", 0},        {" 1h", 0},       {"1.5h", 0},    {"99999999999999999d", 0},
  };
  for (const auto& c : cases) {
    const Expected<std::chrono::seconds> age = ParseMaxAge(c.text);
    if (c.seconds == 0) {
      EXPECT_FALSE(age.has_value()) << c.text;
    } else {
      ASSERT_TRUE(age.has_value()) << c.text;
      EXPECT_EQ(age->count(), c.seconds) << c.text;
    }
  }
}

}  // namespace
}  // namespace korvel::cmd
