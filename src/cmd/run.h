#pragma once

#include <string>
#include <vector>

#include "cmd/policy.h"
#include "cmd/settings.h"
#include "tui/tui.h"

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

// What the terminal mode is handed for the targets: the settings' result files, watch mode and
// local links, the engine's settings with the policy's, and discovery's debug lines when the
// discovery switch is on. The report's blob base is KORVEL_REPO_BLOB_BASE_URL alone: the
// terminal mode does not take --repo-blob-base. No cache or changed lines, which the action
// reads, and the engine's descriptor count left at its default.
tui::RunOptions TerminalOptions(const Settings& settings, const Policy& policy, RunTargets targets);

}  // namespace korvel::cmd
