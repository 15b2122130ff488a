/*
 * Spells out the commands and flags once and answers questions about them. A flag is tied to its
 * setting by a pointer to member, and the type of that member, not a separate tag, decides what
 * TakesValue, TypeName and DefaultText answer. BuildTree sorts the flags into commands, Commands
 * builds that tree on first use and keeps it, and FindFlag hands out pointers into it. Names and
 * help texts are views of string literals, so copying a flag copies no text.
 */
#include "cmd/commands.h"

#include <fmt/format.h>

#include <iterator>
#include <type_traits>
#include <vector>

#include "cmd/actions.h"

namespace korvel::cmd {
namespace {

// Flags that both check and run take are constants, because CheckAndRunFlags copies them into the
// list of each; a flag of one command alone is written directly in BuildTree.
const FlagSpec kConcurrency{"--concurrency", &Settings::maxConcurrency,
                            "maximum concurrent requests"};
const FlagSpec kHttp2{"--http2", &Settings::http2,
                      "offer HTTP/2 to HTTPS hosts and send a host's requests as streams on one "
                      "connection"};
// kFiles makes the completion scripts offer paths for the value. A value flag that leaves it out,
// such as --timeout, gets no suggestions.
const FlagSpec kJsonOut{"--json-out", &Settings::jsonOut,
                        "path to write the JSON file of failed results", Completion::kFiles};
const FlagSpec kMdOut{"--md-out", &Settings::mdOut, "path to write Markdown report for PR comment",
                      Completion::kFiles};
const FlagSpec kRepoBlobBase{
    "--repo-blob-base", &Settings::repoBlobBase,
    "override GitHub blob base URL (e.g. https://github.com/owner/repo/blob/<sha>)"};
const FlagSpec kTimeout{"--timeout", &Settings::timeoutSeconds, "HTTP request timeout in seconds"};
const FlagSpec kAccept{"--accept", &Settings::accept,
                       "statuses that pass, as codes and ranges (e.g. 200..299,403) instead of "
                       "200-399, 401, 403, 408 and 429"};
const FlagSpec kAcceptTimeouts{"--accept-timeouts", &Settings::acceptTimeouts,
                               "count a request that times out as passed"};
const FlagSpec kExclude{"--exclude", &Settings::exclude,
                        "skip URLs matching this regular expression (RE2; repeatable)"};
const FlagSpec kExcludePath{"--exclude-path", &Settings::excludePath,
                            "skip files matching this .korvelignore path pattern (repeatable)",
                            Completion::kFiles};
const FlagSpec kRetries{"--retries", &Settings::retries,
                        "try a link again up to this many times after a transport error, a 5xx "
                        "or a 429"};
const FlagSpec kHeader{"--header", &Settings::headers,
                       "add a request header, to one host with HOST=NAME:VALUE (repeatable)"};
const FlagSpec kCache{"--cache", &Settings::cache,
                      "file that keeps passed results between runs; URLs that passed lately are "
                      "not requested",
                      Completion::kFiles};
const FlagSpec kCacheMaxAge{"--cache-max-age", &Settings::cacheMaxAge,
                            "how long a cached pass is used, as 30m, 24h or 7d"};
const FlagSpec kChangedSince{"--changed-since", &Settings::changedSince,
                             "check only URLs on lines that git diff from this commit adds or "
                             "changes"};
const FlagSpec kLocal{"--local", &Settings::local,
                      "check relative links in Markdown and HTML files against the tree"};
const FlagSpec kCheckFragments{"--check-fragments", &Settings::checkFragments,
                               "fail a URL whose #fragment names no id or name in its HTML page"};
const FlagSpec kRootDir{"--root-dir", &Settings::rootDir,
                        "directory that local links beginning with / are resolved against",
                        Completion::kFiles};

// The flags check and run share, in their order, then the command's own.
std::vector<FlagSpec> CheckAndRunFlags(std::vector<FlagSpec> own) {
  // The help prints flags in list order, so moving an entry here changes the help of both
  // commands. The command's own flags follow: --watch comes after --check-fragments in the help of
  // run.
  std::vector<FlagSpec> flags = {
      kConcurrency, kHttp2,          kJsonOut,      kMdOut,       kRepoBlobBase, kTimeout,
      kAccept,      kAcceptTimeouts, kExclude,      kExcludePath, kHeader,       kRetries,
      kCache,       kCacheMaxAge,    kChangedSince, kLocal,       kRootDir,      kCheckFragments};
  flags.insert(flags.end(), std::make_move_iterator(own.begin()),
               std::make_move_iterator(own.end()));
  return flags;
}

// Entries rely on the member order of FlagSpec and CommandSpec, since they are plain aggregates
// without field names; a member inserted in the middle of either struct shifts the values here.
CommandTree BuildTree() {
  CommandTree tree;
  tree.name = "korvel";
  tree.longText =
      "Korvel scans a directory/repo for URLs in files or crawls a URL, then validates links "
      "concurrently in a TUI.";
  tree.persistent = {
      {"--debug", &Settings::debugLogs, "enable debug logs"},
      {"--version", &Settings::showVersion, "print the version and exit", Completion::kNothing,
       HelpScope::kRootOnly},
  };
  // Help has a null action, so whoever runs a command must deal with help before calling through
  // the pointer. It also sits outside tree.commands, so a loop over those misses it unless it goes
  // through AllCommands.
  tree.help = {"help", "help [command]",      "Help about any command",
               {},     Completion::kCommands, nullptr};
  // Leaving out the last field keeps checkArgs null, so check and run take any targets, while
  // completion has its arguments checked. The help of --respect-gitignore states its own default;
  // as it ends in ")", FlagLine adds no second note.
  tree.commands = {
      {"check", "check [targets...]", "Scan for URLs and validate them (headless)",
       CheckAndRunFlags(
           {{"--fail-on-failures", &Settings::failOnFailures, "exit non-zero if any links fail"},
            {"--respect-gitignore", &Settings::respectGitignore,
             "respect .gitignore while scanning (default true)"},
            {"--annotate", &Settings::annotate,
             "print a GitHub annotation for every failing link reference"},
            {"--fail-if-empty", &Settings::failIfEmpty, "exit non-zero when no URL is found"}}),
       Completion::kFiles, CheckAction},
      {"run", "run [targets...]", "Scan a directory/repo for URLs in files and validate them (TUI)",
       CheckAndRunFlags(
           {{"--watch", &Settings::watchMode, "watch for file changes and automatically re-scan"}}),
       Completion::kFiles, RunAction},
      {"completion",
       "completion bash|zsh|fish",
       "Print the shell completion script for bash, zsh or fish",
       {},
       Completion::kShells,
       CompletionAction,
       CompletionArgs},
  };
  return tree;
}

}  // namespace

bool TakesValue(const FlagSpec& flag) {
  // Tests for the one type without a value, so a type added to FlagTarget counts as taking one
  // without a change here. TypeName would return "" for it until it gets its own line.
  return !std::holds_alternative<bool Settings::*>(flag.target);
}

std::string_view TypeName(const FlagSpec& flag) {
  if (std::holds_alternative<std::int64_t Settings::*>(flag.target)) return "int";
  if (std::holds_alternative<std::string Settings::*>(flag.target)) return "string";
  if (std::holds_alternative<std::vector<std::string> Settings::*>(flag.target)) {
    return "stringArray";
  }
  return "";
}

std::string DefaultText(const FlagSpec& flag) {
  const Settings defaults;
  return std::visit(
      [&](auto member) -> std::string {
        // The member pointer picks the field out of a default-constructed Settings, so a changed
        // default there shows up in the help without an edit to this table.
        const auto& value = defaults.*member;
        using Value = std::decay_t<decltype(value)>;
        // decltype(value) is a const reference, so decay_t is needed for these comparisons to
        // match at all. The branches must be "if constexpr" because the lambda is compiled once
        // for each member type, and a list must not reach the fmt call.
        if constexpr (std::is_same_v<Value, bool>) {
          return value ? "true" : "false";
        } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
          return "";
        } else {
          return fmt::format("{}", value);
        }
      },
      flag.target);
}

const CommandTree& Commands() {
  // Built on the first call and kept until the program exits, so pointers and references into the
  // tree stay valid for its users.
  static const CommandTree kTree = BuildTree();
  return kTree;
}

std::vector<const CommandSpec*> AllCommands(const CommandTree& tree) {
  // The pointers refer into the caller's tree, which must outlive the result and keep its commands
  // vector unchanged. CommandNames and the help sort this list themselves.
  std::vector<const CommandSpec*> all{&tree.help};
  for (const CommandSpec& cmd : tree.commands) all.push_back(&cmd);
  return all;
}

const FlagSpec* FindFlag(std::string_view name) {
  // The name must match in full, dashes included: "--debug" is found, "debug" is not. Shared flags
  // exist as one copy per command, and the first wins, so "--timeout" gives the copy under check;
  // both copies point at the same setting.
  const CommandTree& tree = Commands();
  for (const FlagSpec& f : tree.persistent) {
    if (f.name == name) return &f;
  }
  for (const CommandSpec& cmd : tree.commands) {
    for (const FlagSpec& f : cmd.flags) {
      if (f.name == name) return &f;
    }
  }
  // "--help" and "-h" end here too, as they are not in the table; the help and the completion
  // scripts add them by hand.
  return nullptr;
}

}  // namespace korvel::cmd
