#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvel::fsurls::testing {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvel-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  // Writes a file below the directory, creating its parent directories.
  std::string Write(std::string_view rel, std::string_view content) const {
    const std::filesystem::path file = *this / rel;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return file.string();
  }

 private:
  std::string path_;
};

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
