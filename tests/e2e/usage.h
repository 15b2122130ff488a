#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/process.h"

// What several end-to-end tests look for in korvel's output.
namespace korvel::testing {

// The last line of an output, without its line feed.
inline std::string LastLine(const std::string& out) {
  std::istringstream in(out);
  std::string last;
  for (std::string line; std::getline(in, line);) last = line;
  return last;
}

// Flags that make a usage error, and its text.
struct UsageCase {
  std::vector<std::string> flags;
  std::string error;
};

// Runs each command with each case's flags in `dir`: exit status 1, and standard error opens
// with the "Error:" line and then the command's usage.
inline void ExpectUsageErrors(std::span<const UsageCase> cases, const std::filesystem::path& dir,
                              const std::vector<std::string>& commands = {"check", "run"}) {
  for (const std::string& command : commands) {
    for (const UsageCase& c : cases) {
      std::vector<std::string> args{command};
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      const ProcessResult r = RunKorvel(args, dir);
      EXPECT_EQ(r.exitCode, 1) << fmt::format("{}", fmt::join(args, " "));
      EXPECT_TRUE(
          r.err.starts_with(fmt::format("Error: {}\nUsage:\n  korvel {}", c.error, command)))
          << r.err;
    }
  }
}

}  // namespace korvel::testing
