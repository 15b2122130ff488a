/*
 * Turns the command table into a completion script for bash, zsh or fish and prints it.
 * CompletionAction checks the argument, maps it to a Shell and passes the table to
 * CompletionScript, which picks one of three writers. Each writer walks the commands, turns flags
 * and arguments into lines of its shell's syntax and sets them into a fixed frame. Text from the
 * table goes through the quoting function of the target shell, since the rules differ between the
 * POSIX-style shells and fish. No state is kept between calls.
 */
#include "cmd/completion.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "cmd/actions.h"

namespace korvel::cmd {
namespace {

// Every command's name, the help command's included, by name.
std::vector<std::string_view> CommandNames(const CommandTree& tree) {
  // With the present table this gives check, completion, help, run.
  std::vector<std::string_view> names;
  for (const CommandSpec* cmd : AllCommands(tree)) names.push_back(cmd->name);
  std::sort(names.begin(), names.end());
  return names;
}

// The commands a help topic can name.
std::vector<std::string_view> TopicNames(const CommandTree& tree) {
  // Walks tree.commands instead of AllCommands, which leaves out help itself.
  std::vector<std::string_view> names;
  for (const CommandSpec& cmd : tree.commands) names.push_back(cmd.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Has to list the same names that ShellNamed accepts; a shell added to one needs adding to the
// other, or it is offered and then refused.
constexpr std::string_view kShells[] = {"bash", "fish", "zsh"};

// The words a command's positional arguments complete to; empty for files.
std::vector<std::string_view> ArgumentWords(const CommandTree& tree, Completion args) {
  switch (args) {
    case Completion::kCommands:
      return TopicNames(tree);
    case Completion::kShells:
      return {std::begin(kShells), std::end(kShells)};
    // Files have no word list, so the bash and fish writers test for kFiles before they call this,
    // and the zsh writer calls it only for commands and shells.
    case Completion::kFiles:
    case Completion::kNothing:
      break;
  }
  return {};
}

// The command's own flags and the persistent ones; the help command has none of its own.
std::vector<FlagSpec> FlagsOf(const CommandTree& tree, const CommandSpec& cmd) {
  // Works on a copy, so the table stays as it is; the command's own flags come first.
  std::vector<FlagSpec> flags = cmd.flags;
  flags.insert(flags.end(), tree.persistent.begin(), tree.persistent.end());
  return flags;
}

std::string Joined(const std::vector<std::string_view>& words) {
  return fmt::format("{}", fmt::join(words, " "));
}

// Text inside single quotes of a POSIX shell: a quote ends the quoting, is escaped, and
// starts it again.
std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Writes the four characters '\'' for one quote, so it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// --- bash -------------------------------------------------------------------------------

std::string BashFlagWords(const std::vector<FlagSpec>& flags) {
  // The help flags are not in the table and are added here by hand.
  std::vector<std::string_view> words{"-h", "--help"};
  for (const FlagSpec& f : flags) words.push_back(f.name);
  return Joined(words);
}

std::string BashScript(const CommandTree& tree) {
  std::vector<std::string_view> fileFlags;
  std::vector<std::string_view> plainValueFlags;
  // Sorts value flags by what follows them: a path or free text. Booleans are skipped, because the
  // word after one is not its value. check and run share most flags, so a name already in the list
  // is not added again.
  auto sortValueFlag = [&](const FlagSpec& f) {
    if (!TakesValue(f)) return;
    auto& into = f.value == Completion::kFiles ? fileFlags : plainValueFlags;
    if (std::find(into.begin(), into.end(), f.name) == into.end()) into.push_back(f.name);
  };
  for (const FlagSpec& f : tree.persistent) sortValueFlag(f);
  for (const CommandSpec& cmd : tree.commands) {
    for (const FlagSpec& f : cmd.flags) sortValueFlag(f);
  }

  // The empty pattern covers a line on which no command has been typed yet: only the persistent
  // flags are offered, and the words are the command names.
  std::string flagCases =
      fmt::format("    \"\") flags={} ;;\n", ShellQuoted(BashFlagWords(tree.persistent)));
  std::string argCases =
      fmt::format("    \"\") words={} ;;\n", ShellQuoted(Joined(CommandNames(tree))));
  for (const CommandSpec* cmd : AllCommands(tree)) {
    flagCases += fmt::format("    {}) flags={} ;;\n", cmd->name,
                             ShellQuoted(BashFlagWords(FlagsOf(tree, *cmd))));
    if (cmd->args == Completion::kFiles) {
      // The helper's name is written out here, while the script below defines it as _{0}_files;
      // the two agree as long as tree.name is "korvel".
      argCases += fmt::format("    {}) _korvel_files; return ;;\n", cmd->name);
    } else {
      argCases += fmt::format("    {}) words={} ;;\n", cmd->name,
                              ShellQuoted(Joined(ArgumentWords(tree, cmd->args))));
    }
  }

  std::string valueCases;
  // An empty list must write no line, because a case pattern with nothing before its ")" is a
  // syntax error in bash. File flags join into one pattern, such as --json-out|--md-out.
  if (!fileFlags.empty()) {
    valueCases += fmt::format("    {}) _korvel_files; return ;;\n", fmt::join(fileFlags, "|"));
  }
  if (!plainValueFlags.empty()) {
    valueCases += fmt::format("    {}) COMPREPLY=(); return ;;\n", fmt::join(plainValueFlags, "|"));
  }

  // In this fmt template {{ and }} stand for single braces of the script, and {0} to {3} are the
  // name and the three case lists. Each list entry ends in a newline, so esac starts its own line.
  // The value cases run first and return, so that the word after --json-out completes as a path,
  // not as a flag or target.
  return fmt::format(
      R"(# bash completion for {0}; load it with: source <({0} completion bash)

_{0}_files() {{
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}}

_{0}() {{
  local cur="${{COMP_WORDS[COMP_CWORD]}}" prev="" cmd="" flags="" words="" i
  (( COMP_CWORD > 0 )) && prev="${{COMP_WORDS[COMP_CWORD-1]}}"
  # "--flag=value" reaches a completion function as three words: the flag, "=" and the value.
  if [[ $cur == "=" ]]; then
    cur=""
  elif [[ $prev == "=" ]] && (( COMP_CWORD > 1 )); then
    prev="${{COMP_WORDS[COMP_CWORD-2]}}"
  fi
  # The command is the first word that is no flag.
  for (( i = 1; i < COMP_CWORD; i++ )); do
    case "${{COMP_WORDS[i]}}" in
      -*|=) ;;
      *) cmd="${{COMP_WORDS[i]}}"; break ;;
    esac
  done

  COMPREPLY=()
  case "$prev" in
{1}  esac
  case "$cmd" in
{2}  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$flags" -- "$cur")
    return
  fi
  case "$cmd" in
{3}  esac
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}}

complete -F _{0} {0}
)",
      tree.name, valueCases, flagCases, argCases);
}

// --- zsh --------------------------------------------------------------------------------

// Text for the explanation of an option spec of _arguments: a bracket would end it.
std::string ZshEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    // The backslash is escaped as well, so that one in the help text stays a plain character: a]b
    // becomes a\]b.
    if (c == '\\' || c == '[' || c == ']') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string ZshFlagSpec(const FlagSpec& f) {
  // Brackets are escaped before the whole spec is quoted. The other way round, the backslashes
  // that ShellQuoted writes would be doubled and the quoting broken.
  const std::string help = ZshEscaped(f.help);
  if (!TakesValue(f)) return ShellQuoted(fmt::format("{}[{}]", f.name, help));
  // The action after the last colon says what to offer: _files gives paths, and a single blank
  // gives no matches, only the description. --timeout becomes '--timeout=[HTTP request timeout in
  // seconds]:int: ', where the "=" lets the value follow in the same word or the next.
  const std::string_view action = f.value == Completion::kFiles ? "_files" : " ";
  return ShellQuoted(fmt::format("{}=[{}]:{}:{}", f.name, help, TypeName(f), action));
}

std::string ZshArguments(const CommandTree& tree, const CommandSpec& cmd) {
  // "(- *)" stops zsh from offering anything else once help is given. The braces stand outside the
  // quotes so that zsh expands them into one spec for -h and one for --help.
  std::string specs = "'(- *)'{-h,--help}'[help for this command]'";
  for (const FlagSpec& f : FlagsOf(tree, cmd)) specs += " \\\n            " + ZshFlagSpec(f);
  switch (cmd.args) {
    case Completion::kFiles:
      // "*" accepts any number of targets, whereas the "1" below completes only the first
      // argument, as in '1:shell:(bash fish zsh)'.
      specs += " \\\n            '*:target:_files'";
      break;
    case Completion::kCommands:
    case Completion::kShells:
      specs += fmt::format(" \\\n            '1:{}:({})'",
                           cmd.args == Completion::kShells ? "shell" : "command",
                           Joined(ArgumentWords(tree, cmd.args)));
      break;
    case Completion::kNothing:
      break;
  }
  return specs;
}

std::string ZshScript(const CommandTree& tree) {
  std::string described;
  std::vector<const CommandSpec*> all = AllCommands(tree);
  std::sort(all.begin(), all.end(),
            [](const CommandSpec* a, const CommandSpec* b) { return a->name < b->name; });
  std::string cases;
  for (const CommandSpec* cmd : all) {
    // _describe splits each entry at the colon into the name and its description, so a command
    // name must not contain one.
    described +=
        fmt::format("    {}\n", ShellQuoted(fmt::format("{}:{}", cmd->name, cmd->shortText)));
    cases += fmt::format("        ({})\n          _arguments {}\n          ;;\n", cmd->name,
                         ZshArguments(tree, *cmd));
  }
  // These specs serve the words before the command; once a command is given, the script switches
  // to its entry in cases, which lists the persistent flags again through FlagsOf.
  std::string rootSpecs = "'(- *)'{-h,--help}'[help for this command]'";
  for (const FlagSpec& f : tree.persistent) rootSpecs += " \\\n    " + ZshFlagSpec(f);

  // The "*::" spec narrows $words to the command and what follows, which is why the script looks
  // at $words[1]. The test at its end tells the two ways of loading apart: an autoloaded file must
  // run the function at once, a sourced one only registers it.
  return fmt::format(
      R"(#compdef {0}
# zsh completion for {0}; load it with: source <({0} completion zsh)
# or save it as _{0} in a directory of $fpath.

_{0}_commands() {{
  local -a commands
  commands=(
{1}  )
  _describe -t commands '{0} command' commands
}}

_{0}() {{
  local curcontext="$curcontext" state line
  typeset -A opt_args
  _arguments -C {2} \
    '1: :_{0}_commands' \
    '*:: :->args'
  case $state in
    (args)
      curcontext="${{curcontext%:*:*}}:{0}-$words[1]:"
      case $words[1] in
{3}      esac
      ;;
  esac
}}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  _{0} "$@"
else
  compdef _{0} {0}
fi
)",
      tree.name, described, rootSpecs, cases);
}

// --- fish -------------------------------------------------------------------------------

// Text inside single quotes of fish: backslash and quote are escaped with a backslash.
std::string FishQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    // Unlike in POSIX shells, a backslash works inside single quotes in fish, so it's becomes
    // 'it\'s' without leaving the quotes.
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// The condition is either empty or starts with its own blank, as it is placed straight after the
// program's name.
std::string FishFlag(const CommandTree& tree, std::string_view condition, const FlagSpec& f) {
  // fish wants the long name without dashes, so substr drops the first two characters; names in
  // the table must therefore begin with "--".
  std::string line = fmt::format("complete -c {}{} -l {}", tree.name, condition, f.name.substr(2));
  // -r -F requires a value and allows files despite the general -f of the script; -x requires a
  // value and offers no files.
  if (TakesValue(f)) line += f.value == Completion::kFiles ? " -r -F" : " -x";
  return line + " -d " + FishQuoted(f.help) + "\n";
}

std::string FishScript(const CommandTree& tree) {
  // The -f line turns file completion off for the whole program, and the -F lines further down
  // turn it on again for commands that take files.
  std::string text = fmt::format(
      "# fish completion for {0}; load it with: {0} completion fish | source\n"
      "complete -c {0} -f\n"
      "complete -c {0} -s h -l help -d 'help for this command'\n",
      tree.name);
  // Persistent flags are written once without a condition, so they apply before and after any
  // command. The loop below therefore uses cmd->flags and not FlagsOf, which would write them
  // again.
  for (const FlagSpec& f : tree.persistent) text += FishFlag(tree, "", f);
  for (const CommandSpec* cmd : AllCommands(tree)) {
    text += fmt::format("complete -c {} -n __fish_use_subcommand -a {} -d {}\n", tree.name,
                        cmd->name, FishQuoted(cmd->shortText));
    // The condition is quoted as a whole because -n takes a single argument: check gives -n
    // '__fish_seen_subcommand_from check'.
    const std::string condition =
        fmt::format(" -n {}", FishQuoted(fmt::format("__fish_seen_subcommand_from {}", cmd->name)));
    for (const FlagSpec& f : cmd->flags) text += FishFlag(tree, condition, f);
    if (cmd->args == Completion::kFiles) {
      text += fmt::format("complete -c {}{} -F\n", tree.name, condition);
    } else if (cmd->args != Completion::kNothing) {
      text += fmt::format("complete -c {}{} -a {}\n", tree.name, condition,
                          FishQuoted(Joined(ArgumentWords(tree, cmd->args))));
    }
  }
  return text;
}

}  // namespace

// The match is exact and case-sensitive, so "Bash" gives nullopt.
std::optional<Shell> ShellNamed(std::string_view name) {
  if (name == "bash") return Shell::kBash;
  if (name == "zsh") return Shell::kZsh;
  if (name == "fish") return Shell::kFish;
  return std::nullopt;
}

std::string CompletionScript(Shell shell, const CommandTree& tree) {
  switch (shell) {
    case Shell::kBash:
      return BashScript(tree);
    case Shell::kZsh:
      return ZshScript(tree);
    case Shell::kFish:
      return FishScript(tree);
  }
  return {};
}

Status CompletionArgs(const std::vector<std::string>& args) {
  // The count is checked first because front() on an empty vector is undefined. No argument and
  // two arguments give this same error.
  if (args.size() != 1) return Fail("completion needs one shell: bash, zsh or fish");
  if (!ShellNamed(args.front())) {
    return Fail(fmt::format("unknown shell \"{}\": choose bash, zsh or fish", args.front()));
  }
  return {};
}

Status CompletionAction(const Settings&, const std::vector<std::string>& args) {
  // Checks again, although the table also names CompletionArgs as checkArgs, because the
  // dereference of ShellNamed below needs exactly one known name however this action is called.
  if (Status usable = CompletionArgs(args); !usable) return usable;
  out::Print(CompletionScript(*ShellNamed(args.front()), Commands()));
  return {};
}

}  // namespace korvel::cmd
