#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/commands.h"
#include "cmd/settings.h"

// Shell completion scripts, written from the command table.
namespace korvel::cmd {

enum class Shell { Bash, Zsh, Fish };

// The shell of that name: "bash", "zsh" or "fish".
std::optional<Shell> ShellNamed(std::string_view name);

// The completion script for the shell: the commands, every flag of each, files for targets and
// for the flags whose values are paths.
std::string CompletionScript(Shell shell, const CommandTree& tree);

// Whether the arguments name exactly one of the shells.
Status CompletionArgs(const std::vector<std::string>& args);

// The `completion` action: prints the script of the one shell named.
Status CompletionAction(const Settings& settings, const std::vector<std::string>& args);

}  // namespace korvel::cmd
