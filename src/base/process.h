#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace korvel {

// What a child process wrote to its standard output, and how it ended.
struct ProcessOutput {
  int exitCode = 0;
  std::string out;
};

// Runs argv[0], looked up in PATH, with the arguments exactly as given (no shell between), in
// `dir`, and waits for it. Its standard input and error are /dev/null. An error when it cannot
// be started or does not exit by itself (a signal ends it).
Expected<ProcessOutput> RunProcess(const std::vector<std::string>& argv, const std::string& dir);

}  // namespace korvel
