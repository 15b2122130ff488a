#pragma once

#include <cstdint>
#include <string>

namespace korvel::cmd {

// The values the command-line flags write; they live for the whole process. A flag of the
// same name on `check` and `run` writes the same setting (one subcommand runs per process).
struct Settings {
  bool debugLogs = false;
  std::int64_t maxConcurrency = 16;
  std::string jsonOut;
  std::string mdOut;
  std::string repoBlobBase;
  std::int64_t timeoutSeconds = 10;
  bool failOnFailures = true;
  bool respectGitignore = true;
  bool watchMode = false;
};

// The process-wide settings.
Settings& Flags();

// Whether the commands print their "::debug::" lines: --debug, or the runner's debug
// variables (read afresh at every call).
bool shouldDebug();

}  // namespace korvel::cmd
