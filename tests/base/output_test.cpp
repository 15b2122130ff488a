/*
 * Checks on captured stdout that text printed under nested holds comes out in order when the
 * outermost one ends, and that the amount held is bounded.
 */
#include "base/output.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel::out {
namespace {

TEST(ScopedHold, KeepsPrintedTextUntilTheLastHoldGoesThenWritesItInOrder) {
  ::testing::internal::CaptureStdout();
  {
    const ScopedHold outer;
    Print("::warning:: one\n");
    {
      const ScopedHold inner;
      PrintWorkflowLine("::debug:: two\n");
    }
    Print("three\n");
    // Reading ends the capture, so a new one must start before the outer hold writes.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ::testing::internal::CaptureStdout();
  }
  Print("four\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "::warning:: one\n::debug:: two\nthree\nfour\n");
}

TEST(ScopedHold, KeepsNoMoreThanOneMebibyte) {
  const std::string line(1000, 'x');
  ::testing::internal::CaptureStdout();
  {
    const ScopedHold hold;
    for (int i = 0; i < 2000; ++i) Print(line + "\n");
  }
  // 1048576 / 1001 gives 1047 whole lines, or 1048047 bytes; no part of a further line is written.
  EXPECT_EQ(::testing::internal::GetCapturedStdout().size(), (std::size_t{1} << 20) / 1001 * 1001);
}

}  // namespace
}  // namespace korvel::out
