#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmd/commands.h"

// Shell completion scripts, written from the command table.
namespace korvel::cmd {

enum class Shell { kBash, kZsh, kFish };

// The shell of that name: "bash", "zsh" or "fish".
std::optional<Shell> ShellNamed(std::string_view name);

// The completion script for the shell: the commands, every flag of each, files for targets and
// for the flags whose values are paths.
std::string CompletionScript(Shell shell, const CommandTree& tree);

}  // namespace korvel::cmd
