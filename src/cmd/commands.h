#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "cmd/settings.h"

// The one table of commands and flags: the parser, the help texts and the shell completion
// scripts are all built from it, so that none of them can miss a flag.
namespace korvel::cmd {

// The setting a flag writes; its type decides how the flag is parsed and shown.
// A list flag may be given more than once and keeps every value.
using FlagTarget = std::variant<bool Settings::*, std::int64_t Settings::*, std::string Settings::*,
                                std::vector<std::string> Settings::*>;

// What a shell offers for a flag's value or a command's positional arguments.
enum class Completion { kNothing, kFiles, kCommands, kShells };

// Where the help lists a persistent flag.
enum class HelpScope { kEveryCommand, kRootOnly };

struct FlagSpec {
  std::string_view name;  // "--json-out"
  FlagTarget target;
  std::string_view help;
  Completion value = Completion::kNothing;  // for a flag that takes a value
  HelpScope scope = HelpScope::kEveryCommand;
};

// Whether the flag takes a value of its own (is not a boolean).
bool TakesValue(const FlagSpec& flag);

// The value's kind as the help shows it: "int", "string", "stringArray" for a list, or "" for
// a boolean.
std::string_view TypeName(const FlagSpec& flag);

// The default as text: the flag's field in a default Settings ("16", "true", ""; "" for a
// list).
std::string DefaultText(const FlagSpec& flag);

using Action = Status (*)(const Settings& settings, const std::vector<std::string>& args);

// Whether the positional arguments are ones the command takes; its error is a usage error,
// shown with the command's usage, where an action's error is shown alone.
using ArgsCheck = Status (*)(const std::vector<std::string>& args);

struct CommandSpec {
  std::string_view name;
  std::string_view use;
  std::string_view shortText;
  std::vector<FlagSpec> flags;
  Completion args;  // what the positional arguments are
  Action action;
  ArgsCheck checkArgs = nullptr;  // nullptr: any arguments
};

struct CommandTree {
  std::string_view name;
  std::string_view longText;
  std::vector<FlagSpec> persistent;  // on the root, accepted by every subcommand
  CommandSpec help;                  // "help [command]": the help of a command
  std::vector<CommandSpec> commands;
};

// The program's command tree.
const CommandTree& Commands();

// The help command, then the others in table order.
std::vector<const CommandSpec*> AllCommands(const CommandTree& tree);

// The flag of that name on the root or any command, or nullptr.
const FlagSpec* FindFlag(std::string_view name);

}  // namespace korvel::cmd
