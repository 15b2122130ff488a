#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/settings.h"

// The actions the command table points at, declared apart from the units that define them so
// that the table does not include the units it dispatches to.
namespace korvel::cmd {

// The `check` action: scan the targets, check every URL, write the files, publish, summarise.
Status CheckAction(const Settings& settings, const std::vector<std::string>& args);

// The `run` action: resolve one root and glob patterns and hand them to the terminal mode.
Status RunAction(const Settings& settings, const std::vector<std::string>& args);

// Whether the arguments name exactly one of the shells.
Status CompletionArgs(const std::vector<std::string>& args);

// The `completion` action: prints the script of the one shell named.
Status CompletionAction(const Settings& settings, const std::vector<std::string>& args);

}  // namespace korvel::cmd
