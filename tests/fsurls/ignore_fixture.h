#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace korvel::fsurls::testing {

using korvel::testing::TempDir;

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
