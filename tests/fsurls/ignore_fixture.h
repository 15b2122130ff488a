#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/paths.h"
#include "fsurls/gitignore.h"
#include "support/temp_dir.h"

namespace korvel::fsurls::testing {

using korvel::testing::TempDir;

// What the function prints on standard output, where the warnings go (the debug lines go to
// the DebugLog a test hands in: see CollectedLog).
template <typename F>
std::string StandardOutput(F&& f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}

// The git rules of a base directory whose .gitignore holds the lines; no file without lines.
inline GitIgnore GitRules(const std::vector<std::string>& lines, const std::string& base = ".") {
  std::string content;
  for (const std::string& line : lines) content += line + "\n";
  GitIgnore rules{paths::Clean(base), std::nullopt, std::nullopt};
  if (!lines.empty()) rules.gitignore.emplace(paths::Join(base, ".gitignore"), content);
  return rules;
}

}  // namespace korvel::fsurls::testing
