#include "cmd/root.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/check.h"
#include "cmd/run.h"
#include "cmd/settings.h"

namespace korvel::cmd {
namespace {

constexpr const char* kRootShort = "Link checker for repos/directories and webpages (TUI)";
constexpr const char* kRootLong =
    "Korvel scans a directory/repo for URLs in files or crawls a URL, then validates links "
    "concurrently in a TUI.";

// One flag of the command tree: how it is registered and how the help shows it.
struct FlagSpec {
  const char* name;
  const char* type;  // "" for booleans, else the value's kind in the help
  const char* defaultText;
  const char* help;
};

struct CommandSpec {
  const char* name;
  const char* use;
  const char* shortText;
  std::vector<FlagSpec> flags;
};

const FlagSpec kDebugFlag{"--debug", "", "false", "enable debug logs"};

const FlagSpec kConcurrency{"--concurrency", "int", "16", "maximum concurrent requests"};
const FlagSpec kJsonOut{"--json-out", "string", "", "path to write full JSON results (array)"};
const FlagSpec kMdOut{"--md-out", "string", "", "path to write Markdown report for PR comment"};
const FlagSpec kRepoBlobBase{
    "--repo-blob-base", "string", "",
    "override GitHub blob base URL (e.g. https://github.com/owner/repo/blob/<sha>)"};

const CommandSpec kCheck{
    "check",
    "check [targets...]",
    "Scan for URLs and validate them (headless)",
    {kConcurrency,
     kJsonOut,
     kMdOut,
     kRepoBlobBase,
     {"--timeout", "int", "10", "HTTP request timeout in seconds"},
     {"--fail-on-failures", "", "true", "exit non-zero if any links fail"},
     {"--respect-gitignore", "", "true", "respect .gitignore while scanning (default true)"}}};

const CommandSpec kRun{
    "run",
    "run [targets...]",
    "Scan a directory/repo for URLs in files and validate them (TUI)",
    {kConcurrency,
     kJsonOut,
     kMdOut,
     kRepoBlobBase,
     {"--watch", "", "false", "watch for file changes and automatically re-scan"}}};

// The help line of one flag; a non-default note is added unless the help already has one.
std::string FlagLine(const FlagSpec& flag, std::size_t width) {
  std::string left = flag.name;
  if (*flag.type) left += fmt::format(" {}", flag.type);
  std::string help = flag.help;
  const std::string_view def = flag.defaultText;
  const bool zero = def.empty() || def == "false" || def == "0";
  if (!zero && !help.ends_with(")")) help += fmt::format(" (default {})", def);
  return fmt::format("      {:<{}}   {}\n", left, width, help);
}

// The flags of one command, -h/--help first; the global block shows only the inherited ones.
std::string FlagBlock(const char* title, const std::vector<FlagSpec>& flags, bool withHelp) {
  std::size_t width = std::string_view("--help").size();
  for (const FlagSpec& f : flags) {
    width = std::max(width, std::string_view(f.name).size() + 1 + std::string_view(f.type).size());
  }
  std::string text = fmt::format("{}:\n", title);
  if (withHelp) text += fmt::format("  {:<{}}   help for this command\n", "-h, --help", width + 4);
  for (const FlagSpec& f : flags) text += FlagLine(f, width);
  return text;
}

std::string RootUsage() {
  return fmt::format(
      "Usage:\n  korvel [command]\n\nAvailable Commands:\n  {:<7}{}\n  {:<7}{}\n  {:<7}{}\n\n{}\n"
      "Use \"korvel [command] --help\" for more information about a command.\n",
      "check", kCheck.shortText, "help", "Help about any command", "run", kRun.shortText,
      FlagBlock("Flags", {kDebugFlag}, true));
}

std::string CommandUsage(const CommandSpec& cmd) {
  return fmt::format("Usage:\n  korvel {} [flags]\n\n{}\n{}", cmd.use,
                     FlagBlock("Flags", cmd.flags, true),
                     FlagBlock("Global Flags", {kDebugFlag}, false));
}

std::string CommandHelp(const CommandSpec& cmd) {
  return fmt::format("{}\n\n{}", cmd.shortText, CommandUsage(cmd));
}

std::string RootHelp() {
  return fmt::format("{}\n\n{}", kRootLong, RootUsage());
}

void PrintTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// An error of the command line or an action: "Error:", the usage, the text again.
int Present(const Error& error, const std::string& usage) {
  PrintTo(stderr, fmt::format("Error: {}\n{}\n", error.message, usage));
  PrintTo(stderr, error.message + "\n");
  return 1;
}

int PresentUnknownCommand(std::string_view word) {
  const std::string message = fmt::format("unknown command \"{}\" for \"korvel\"", word);
  PrintTo(stderr, fmt::format("Error: {}\nRun 'korvel --help' for usage.\n", message));
  PrintTo(stderr, message + "\n");
  return 1;
}

// The parser would take an empty value as 0, skip leading blanks and saturate a number out of
// range; all three are bad values. Decimal, or hexadecimal and octal by their prefixes.
CLI::Validator WholeInt64(const std::string& flag) {
  return CLI::Validator(
      [flag](std::string& value) -> std::string {
        const char* begin = value.c_str();
        char* end = nullptr;
        errno = 0;
        (void)std::strtoll(begin, &end, 0);
        const bool whole = !value.empty() &&
                           std::isspace(static_cast<unsigned char>(value[0])) == 0 &&
                           end == begin + value.size() && errno != ERANGE;
        if (!whole) throw CLI::ConversionError(flag, std::vector<std::string>{value});
        return "";
      },
      "INT");
}

void AddFlags(CLI::App& app, const CommandSpec& spec) {
  Settings& s = Flags();
  for (const FlagSpec& f : spec.flags) {
    const std::string name = f.name;
    if (name == "--concurrency") {
      app.add_option(name, s.maxConcurrency, f.help)->check(WholeInt64(name));
    }
    if (name == "--json-out") app.add_option(name, s.jsonOut, f.help);
    if (name == "--md-out") app.add_option(name, s.mdOut, f.help);
    if (name == "--repo-blob-base") app.add_option(name, s.repoBlobBase, f.help);
    if (name == "--timeout") {
      app.add_option(name, s.timeoutSeconds, f.help)->check(WholeInt64(name));
    }
    if (name == "--fail-on-failures") app.add_flag(name, s.failOnFailures, f.help);
    if (name == "--respect-gitignore") app.add_flag(name, s.respectGitignore, f.help);
    if (name == "--watch") app.add_flag(name, s.watchMode, f.help);
  }
}

// The parser's complaint in the words of this program's other flag errors.
Error ParseErrorText(const CLI::ParseError& e) {
  constexpr std::string_view kConvert = "Could not convert: ";
  const std::string_view what = e.what();
  const std::size_t eq = what.find(" = ");
  if (what.starts_with(kConvert) && eq != std::string_view::npos) {
    const std::string_view flag = what.substr(kConvert.size(), eq - kConvert.size());
    const std::string_view value = what.substr(eq + 3);
    return Error{fmt::format("invalid argument \"{}\" for \"{}\" flag", value, flag)};
  }
  return Error{std::string(what)};
}

// A high --concurrency needs a descriptor per connection: take the whole allowance the system
// grants. A peer that closes early must give a write error, not end the process.
void PrepareProcess() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

// Whether the flag takes a value of its own (is not a boolean) on any command.
bool TakesValue(std::string_view name) {
  for (const CommandSpec* cmd : {&kCheck, &kRun}) {
    for (const FlagSpec& f : cmd->flags) {
      if (name == f.name) return *f.type != '\0';
    }
  }
  return false;
}

// The arguments for the parser, last first. "--md-out=" gives the flag the empty value, as
// "--md-out ''" does; the parser would take the next argument as the value instead, so that
// "--json-out= README.md" would overwrite a target.
std::vector<std::string> ParserArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      args.insert(args.end(), argv + i, argv + argc);
      break;
    }
    if (arg.ends_with('=') && TakesValue(arg.substr(0, arg.size() - 1))) {
      args.emplace_back(arg.substr(0, arg.size() - 1));
      args.emplace_back();
      continue;
    }
    args.emplace_back(arg);
    if (TakesValue(arg) && i + 1 < argc) args.emplace_back(argv[++i]);  // the value, whatever it is
  }
  std::reverse(args.begin(), args.end());
  return args;
}

struct Subcommand {
  const CommandSpec* spec;
  CLI::App* app;
  bool* help;
  std::vector<std::string>* targets;
};

}  // namespace

int Execute(int argc, char** argv) {
  PrepareProcess();
  CLI::App root(kRootLong, "korvel");
  root.set_help_flag();
  root.allow_extras();
  bool rootHelp = false;
  root.add_flag("-h,--help", rootHelp);
  root.add_flag("--debug", Flags().debugLogs, kDebugFlag.help);
  root.fallthrough();

  bool checkHelp = false;
  bool runHelp = false;
  std::vector<std::string> checkTargets;
  std::vector<std::string> runTargets;
  std::vector<Subcommand> subcommands;
  for (auto [spec, help, targets] :
       {std::tuple{&kCheck, &checkHelp, &checkTargets}, std::tuple{&kRun, &runHelp, &runTargets}}) {
    CLI::App* app = root.add_subcommand(spec->name, spec->shortText);
    app->set_help_flag();
    app->add_flag("-h,--help", *help);
    app->add_option("targets", *targets);
    // A flag given twice takes its last value, the value flags as the booleans do.
    app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    AddFlags(*app, *spec);
    subcommands.push_back({spec, app, help, targets});
  }
  CLI::App* help = root.add_subcommand("help", "Help about any command");
  std::string helpTopic;
  help->add_option("topic", helpTopic);
  // One subcommand per run: a later word that names a command is a target of the first.
  root.require_subcommand(0, 1);

  auto failing = [&]() -> const Subcommand* {
    for (const Subcommand& sub : subcommands) {
      if (sub.app->parsed()) return &sub;
    }
    return nullptr;
  };

  try {
    root.parse(ParserArgs(argc, argv));
  } catch (const CLI::ParseError& e) {
    const Subcommand* sub = failing();
    return Present(ParseErrorText(e), sub ? CommandUsage(*sub->spec) : RootUsage());
  }

  const Subcommand* chosen = failing();
  const std::vector<std::string> extras = root.remaining();
  if (!extras.empty()) {
    if (!chosen && !extras.front().starts_with("-")) return PresentUnknownCommand(extras.front());
    return Present(Error{fmt::format("unknown flag: {}", extras.front())},
                   chosen ? CommandUsage(*chosen->spec) : RootUsage());
  }
  if (help->parsed()) {
    if (helpTopic.empty()) {
      PrintTo(stdout, RootHelp());
      return 0;
    }
    for (const Subcommand& sub : subcommands) {
      if (helpTopic == sub.spec->name) {
        PrintTo(stdout, CommandHelp(*sub.spec));
        return 0;
      }
    }
    return PresentUnknownCommand(helpTopic);
  }
  if (!chosen) {
    PrintTo(stdout, RootHelp());
    return 0;
  }
  if (*chosen->help || rootHelp) {  // "korvel --help check" asks for check's help
    PrintTo(stdout, CommandHelp(*chosen->spec));
    return 0;
  }

  const Status status =
      chosen->spec == &kCheck ? CheckAction(*chosen->targets) : RunAction(*chosen->targets);
  if (!status) return Present(status.error(), CommandUsage(*chosen->spec));
  return 0;
}

}  // namespace korvel::cmd
