#include "fsurls/debug_log.h"

#include <gtest/gtest.h>

#include <string>

#include "fsurls/ignore_fixture.h"

namespace korvel::fsurls {
namespace {

using testing::StandardOutput;

// The log the program hands to discovery writes workflow lines on standard output, each
// escaped as a payload so that a path cannot end its line; for skips only it writes only the
// lines of skipped paths, and off it writes nothing.
TEST(DebugLog, ToOutputWritesEscapedWorkflowLines) {
  const auto written = [](const DebugLog& log) {
    return StandardOutput([&] {
      log.Path("Walking path", "name\nwith newline.md");
      log.Skip("::debug:: Ignoring path: {}\n", "x.log");
    });
  };
  EXPECT_EQ(written(DebugLog::ToOutput(true)),
            "::debug:: Walking path: name%0Awith newline.md\n"
            "::debug:: Ignoring path: x.log\n");
  EXPECT_EQ(written(DebugLog::ToOutput(false, true)), "::debug:: Ignoring path: x.log\n");
  EXPECT_EQ(written(DebugLog::ToOutput(false)), "");
  EXPECT_EQ(written(DebugLog()), "");
}

}  // namespace
}  // namespace korvel::fsurls
