/*
 * Checks a table of durations against the exact text FormatDuration gives, from negative input
 * shown as 0s up to hour counts that do not roll over into days.
 */
#include "report/duration.h"

#include <gtest/gtest.h>

namespace korvel::report {
namespace {

using namespace std::chrono_literals;

TEST(FormatDuration, TruncatesToMillisecondsAndPrintsTheShortestForm) {
  const struct {
    // 62345600us is 62345.6 ms; the fraction is dropped, not rounded, leaving 1m2.345s.
    std::chrono::nanoseconds in;
    const char* want;
  } cases[] = {
      {0ns, "0s"},         {500us, "0s"},  // below one millisecond truncates to zero
      {-5s, "0s"},         {1ms, "1ms"},
      {999900us, "999ms"},  // 0.9999 s
      {1s, "1s"},          {1500ms, "1.5s"},
      {1050ms, "1.05s"},   {12345600us, "12.345s"},
      {61s, "1m1s"},       {62345600us, "1m2.345s"},
      {3600s, "1h0m0s"},   {3661001ms, "1h1m1.001s"},
      {100h, "100h0m0s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.in), c.want) << c.in.count() << "ns";
  }
}

}  // namespace
}  // namespace korvel::report
