#pragma once

#include <string>

#include "cmd/commands.h"

// The help and usage texts, built from the command table.
namespace korvel::cmd {

// The root's usage: its commands, its flags and the hint to ask a command for help.
std::string RootUsage();

// The root's long description, a blank line and its usage.
std::string RootHelp();

// One command's usage: its use line, its flags and the persistent flags it inherits.
std::string CommandUsage(const CommandSpec& cmd);

// One command's short description, a blank line and its usage.
std::string CommandHelp(const CommandSpec& cmd);

}  // namespace korvel::cmd
