#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace korvel::fsurls::testing {

using korvel::testing::TempDir;

// Sets the discovery debug switch for the life of the object: only KORVEL_DEBUG, so that a
// CI runner's own variables cannot change what a test sees.
class DebugEnv {
 public:
  explicit DebugEnv(bool on) {
    ::unsetenv("ACTIONS_STEP_DEBUG");
    ::unsetenv("RUNNER_DEBUG");
    if (on) {
      ::setenv("KORVEL_DEBUG", "1", 1);
    } else {
      ::unsetenv("KORVEL_DEBUG");
    }
  }
  ~DebugEnv() { ::unsetenv("KORVEL_DEBUG"); }
  DebugEnv(const DebugEnv&) = delete;
  DebugEnv& operator=(const DebugEnv&) = delete;
};

// Runs the function in the directory and returns to the previous working directory.
template <typename F>
auto InDir(const std::string& dir, F&& f) {
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  struct Back {
    std::filesystem::path to;
    ~Back() { std::filesystem::current_path(to); }
  } back{old};
  return f();
}

// What the function prints on standard output.
template <typename F>
std::string Captured(F&& f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}

}  // namespace korvel::fsurls::testing
