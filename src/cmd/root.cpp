#include "cmd/root.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"
#include "cmd/cache.h"
#include "cmd/changed_since.h"
#include "cmd/commands.h"
#include "cmd/help.h"
#include "cmd/policy.h"
#include "cmd/settings.h"
#include "cmd/version.h"

namespace korvel::cmd {
namespace {

void PrintTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// An error of the command line: "Error:", the usage, the text again.
int Present(const Error& error, const std::string& usage) {
  PrintTo(stderr, fmt::format("Error: {}\n{}\n", error.message, usage));
  PrintTo(stderr, error.message + "\n");
  return 1;
}

int PresentUnknownCommand(const Error& error) {
  PrintTo(stderr,
          fmt::format("Error: {}\nRun '{} --help' for usage.\n", error.message, Commands().name));
  PrintTo(stderr, error.message + "\n");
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

// Standard input, output or error that the caller left closed would be the next descriptor
// opened, so that progress lines went into a socket or a file of the run's own: each is open on
// /dev/null instead. Opening takes the lowest free descriptor: going up from 0, that is fd
// itself, held open for the rest of the run.
void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      (void)::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
  }
}

// A high --concurrency needs a descriptor per connection: take the whole allowance the system
// grants. A peer that closes early must give a write error, not end the process.
void PrepareProcess() {
  OpenStandardDescriptors();
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

// Whether the flag takes a value of its own on any command.
bool FlagTakesValue(std::string_view name) {
  const FlagSpec* flag = FindFlag(name);
  return flag != nullptr && TakesValue(*flag);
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
    if (arg.ends_with('=') && FlagTakesValue(arg.substr(0, arg.size() - 1))) {
      args.emplace_back(arg.substr(0, arg.size() - 1));
      args.emplace_back();
      continue;
    }
    args.emplace_back(arg);
    if (FlagTakesValue(arg) && i + 1 < argc) {
      args.emplace_back(argv[++i]);  // the value, whatever it is
    }
  }
  std::reverse(args.begin(), args.end());
  return args;
}

// Registers one flag of the table, writing into its field of the settings.
void AddFlag(CLI::App& app, const FlagSpec& flag, Settings& settings) {
  const std::string name(flag.name);
  const std::string help(flag.help);
  std::visit(
      [&](auto member) {
        auto& field = settings.*member;
        using Field = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, bool>) {
          app.add_flag(name, field, help);
        } else if constexpr (std::is_same_v<Field, std::int64_t>) {
          app.add_option(name, field, help)->check(WholeInt64(name));
        } else if constexpr (std::is_same_v<Field, std::vector<std::string>>) {
          // One value per occurrence, every occurrence kept.
          app.add_option(name, field, help)
              ->allow_extra_args(false)
              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        } else {
          app.add_option(name, field, help);
        }
      },
      flag.target);
}

// What the command line asks for.
struct Request {
  const CommandSpec* command = nullptr;  // the chosen subcommand; nullptr: the root alone
  bool help = false;                     // -h/--help, before or after the subcommand
  std::vector<std::string> args;         // the positional arguments
};

// A command line the parser refused, and the usage to show with it.
struct Rejection {
  Error error;
  const CommandSpec* command = nullptr;  // whose usage; nullptr: the root's
  bool unknownCommand = false;
};

// Parses the arguments into the settings and names the command they ask for.
std::expected<Request, Rejection> Parse(std::vector<std::string> parserArgs, Settings& settings) {
  const CommandTree& tree = Commands();
  CLI::App root(std::string(tree.longText), std::string(tree.name));
  root.set_help_flag();
  root.allow_extras();
  bool rootHelp = false;
  root.add_flag("-h,--help", rootHelp);
  for (const FlagSpec& flag : tree.persistent) AddFlag(root, flag, settings);
  root.fallthrough();

  struct Parsed {
    const CommandSpec* spec;
    CLI::App* app;
    bool help = false;
    std::vector<std::string> args;
    std::string topic;  // of the help command
  };
  // Stable addresses: the parser writes into the members.
  std::vector<Parsed> subcommands;
  subcommands.reserve(tree.commands.size() + 1);
  for (const CommandSpec* spec : AllCommands(tree)) {
    Parsed& sub = subcommands.emplace_back(Parsed{spec, nullptr, false, {}, {}});
    sub.app = root.add_subcommand(std::string(spec->name), std::string(spec->shortText));
    if (spec == &tree.help) {
      // The help command takes one topic and no flags of its own.
      sub.app->add_option("topic", sub.topic);
      continue;
    }
    sub.app->set_help_flag();
    sub.app->add_flag("-h,--help", sub.help);
    sub.app->add_option("args", sub.args);
    // A flag given twice takes its last value, the value flags as the booleans do.
    sub.app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    for (const FlagSpec& flag : spec->flags) AddFlag(*sub.app, flag, settings);
  }
  // One subcommand per run: a later word that names a command is an argument of the first.
  root.require_subcommand(0, 1);

  // The chosen command, if any; an error is shown with its usage, the help command's with the
  // root's.
  auto chosen = [&]() -> Parsed* {
    for (Parsed& sub : subcommands) {
      if (sub.app->parsed()) return &sub;
    }
    return nullptr;
  };
  auto usageOf = [&](const Parsed* sub) {
    return sub != nullptr && sub->spec != &tree.help ? sub->spec : nullptr;
  };

  try {
    root.parse(parserArgs);
  } catch (const CLI::ParseError& e) {
    return std::unexpected(Rejection{ParseErrorText(e), usageOf(chosen())});
  }
  Parsed* sub = chosen();
  const std::vector<std::string> extras = root.remaining();
  if (!extras.empty()) {
    if (usageOf(sub) == nullptr && !extras.front().starts_with("-")) {
      return std::unexpected(Rejection{
          Error{fmt::format("unknown command \"{}\" for \"{}\"", extras.front(), tree.name)},
          nullptr, true});
    }
    return std::unexpected(
        Rejection{Error{fmt::format("unknown flag: {}", extras.front())}, usageOf(sub)});
  }
  if (sub == nullptr) return Request{nullptr, rootHelp, {}};
  if (!sub->topic.empty()) sub->args.push_back(sub->topic);
  return Request{sub->spec, sub->help || rootHelp, std::move(sub->args)};
}

// An error of the command line: "Error:", the usage, the text again. An unknown command gets
// a hint instead of the usage.
int Reject(const Rejection& rejection) {
  if (rejection.unknownCommand) return PresentUnknownCommand(rejection.error);
  return Present(rejection.error,
                 rejection.command ? CommandUsage(*rejection.command) : RootUsage());
}

// The help the request asks for, if it asks for help: "help [command]", or -h/--help
// ("korvel --help check" asks for check's help).
std::optional<int> ShowHelp(const Request& request) {
  const CommandTree& tree = Commands();
  if (request.command == &tree.help) {
    if (request.args.empty()) {
      PrintTo(stdout, RootHelp());
      return 0;
    }
    for (const CommandSpec& cmd : tree.commands) {
      if (cmd.name == request.args.front()) {
        PrintTo(stdout, CommandHelp(cmd));
        return 0;
      }
    }
    return Reject(Rejection{
        Error{fmt::format("unknown command \"{}\" for \"{}\"", request.args.front(), tree.name)},
        nullptr, true});
  }
  if (request.help) {
    PrintTo(stdout, request.command ? CommandHelp(*request.command) : RootHelp());
    return 0;
  }
  return std::nullopt;
}

// "korvel 0.1.0", with the commit of the checkout when the build knows it.
std::string VersionLine() {
  if (kCommit.empty()) return fmt::format("{} {}\n", Commands().name, kVersion);
  return fmt::format("{} {} ({})\n", Commands().name, kVersion, kCommit);
}

// Runs the chosen command's action once its arguments are ones it takes. An error of the
// action is the "Error:" line alone: the command line was right, and in a CI log the usage
// would bury what went wrong.
int Dispatch(const Request& request, const Settings& settings) {
  const CommandSpec& command = *request.command;
  if (command.checkArgs != nullptr) {
    if (const Status usable = command.checkArgs(request.args); !usable) {
      return Reject(Rejection{usable.error(), &command});
    }
  }
  if (const Expected<Policy> policy = ReadPolicy(settings); !policy) {
    return Reject(Rejection{policy.error(), &command});
  }
  if (const Status outputs = DistinctOutputFiles(settings); !outputs) {
    return Reject(Rejection{outputs.error(), &command});
  }
  if (const Status cacheFlags = CheckCacheFlags(settings); !cacheFlags) {
    return Reject(Rejection{cacheFlags.error(), &command});
  }
  if (!settings.changedSince.empty()) {
    if (const auto base = ResolveDiffBase(settings.changedSince); !base) {
      if (base.error().usage) return Reject(Rejection{base.error().error, &command});
      PrintTo(stderr, fmt::format("Error: {}\n", base.error().error.message));
      return 1;
    }
  }
  const Status status = command.action(settings, request.args);
  if (status) return 0;
  PrintTo(stderr, fmt::format("Error: {}\n", status.error().message));
  return 1;
}

}  // namespace

int Execute(int argc, char** argv) {
  PrepareProcess();
  Settings settings = SettingsFromEnvironment(ProcessEnvironment);
  const std::expected<Request, Rejection> request = Parse(ParserArgs(argc, argv), settings);
  if (!request) return Reject(request.error());
  if (const std::optional<int> shown = ShowHelp(*request)) return *shown;
  if (settings.showVersion) {
    PrintTo(stdout, VersionLine());
    return 0;
  }
  if (request->command == nullptr) {  // the root has no action of its own
    PrintTo(stdout, RootHelp());
    return 0;
  }
  return Dispatch(*request, settings);
}

}  // namespace korvel::cmd
