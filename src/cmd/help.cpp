#include "cmd/help.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace korvel::cmd {
namespace {

enum class HelpFlag { kListed, kAbsent };

// The width of the flags' left column: the name and the value's kind.
std::size_t ColumnWidth(const std::vector<FlagSpec>& flags) {
  std::size_t width = std::string_view("--help").size();
  for (const FlagSpec& f : flags) width = std::max(width, f.name.size() + 1 + TypeName(f).size());
  return width;
}

// The help line of one flag; a non-default note is added unless the help already has one. A
// name wider than the column keeps two blanks before its help.
std::string FlagLine(const FlagSpec& flag, std::size_t width) {
  std::string left(flag.name);
  if (!TypeName(flag).empty()) left += fmt::format(" {}", TypeName(flag));
  std::string help(flag.help);
  const std::string def = DefaultText(flag);
  const bool zero = def.empty() || def == "false" || def == "0";
  if (!zero && !help.ends_with(")")) help += fmt::format(" (default {})", def);
  const std::size_t gap = std::max<std::size_t>(width + 3, left.size() + 2) - left.size();
  return fmt::format("      {}{}{}\n", left, std::string(gap, ' '), help);
}

// The flags of one command, -h/--help first when listed.
std::string FlagBlock(std::string_view title, const std::vector<FlagSpec>& flags, std::size_t width,
                      HelpFlag help) {
  std::string text = fmt::format("{}:\n", title);
  if (help == HelpFlag::kListed) {
    text += fmt::format("  {:<{}}   help for this command\n", "-h, --help", width + 4);
  }
  for (const FlagSpec& f : flags) text += FlagLine(f, width);
  return text;
}

// The persistent flags that every command's help lists.
std::vector<FlagSpec> InheritedFlags() {
  std::vector<FlagSpec> flags;
  for (const FlagSpec& f : Commands().persistent) {
    if (f.scope == HelpScope::kEveryCommand) flags.push_back(f);
  }
  return flags;
}

// Every command, the help command among them, by name.
std::string CommandList() {
  std::vector<const CommandSpec*> listed = AllCommands(Commands());
  std::sort(listed.begin(), listed.end(),
            [](const CommandSpec* a, const CommandSpec* b) { return a->name < b->name; });
  std::size_t width = 0;
  for (const CommandSpec* cmd : listed) width = std::max(width, cmd->name.size());
  std::string text;
  for (const CommandSpec* cmd : listed) {
    text += fmt::format("  {:<{}}{}\n", cmd->name, width + 2, cmd->shortText);
  }
  return text;
}

}  // namespace

std::string RootUsage() {
  // The column is set by the flags that every command shows, so that a flag of the root alone
  // leaves the layout of the others as it is.
  const std::vector<FlagSpec> inherited = InheritedFlags();
  return fmt::format(
      "Usage:\n  {} [command]\n\nAvailable Commands:\n{}\n{}\n"
      "Use \"{} [command] --help\" for more information about a command.\n",
      Commands().name, CommandList(),
      FlagBlock("Flags", Commands().persistent, ColumnWidth(inherited), HelpFlag::kListed),
      Commands().name);
}

std::string RootHelp() {
  return fmt::format("{}\n\n{}", Commands().longText, RootUsage());
}

std::string CommandUsage(const CommandSpec& cmd) {
  const std::vector<FlagSpec> inherited = InheritedFlags();
  return fmt::format(
      "Usage:\n  {} {} [flags]\n\n{}\n{}", Commands().name, cmd.use,
      FlagBlock("Flags", cmd.flags, ColumnWidth(cmd.flags), HelpFlag::kListed),
      FlagBlock("Global Flags", inherited, ColumnWidth(inherited), HelpFlag::kAbsent));
}

std::string CommandHelp(const CommandSpec& cmd) {
  return fmt::format("{}\n\n{}", cmd.shortText, CommandUsage(cmd));
}

}  // namespace korvel::cmd
