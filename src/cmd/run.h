#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/settings.h"

namespace korvel::cmd {

// Where `run` scans: one root and the glob patterns that select files under it.
struct RunTargets {
  std::string root;
  std::vector<std::string> globs;
};

// The targets of `run`: pieces of comma-separated arguments; exactly one piece without glob
// characters naming an existing directory becomes the root (patterns "**/*"), naming anything
// else that exists the root alone; otherwise the root is "." and the pieces are patterns.
RunTargets ResolveRunTargets(const std::vector<std::string>& args);

// The `run` action: resolve one root and glob patterns and hand them to the terminal mode.
Status RunAction(const Settings& settings, const std::vector<std::string>& args);

}  // namespace korvel::cmd
