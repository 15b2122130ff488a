// --version and the shell completion scripts of the built binary.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cmd/version.h"
#include "e2e/process.h"
#include "support/temp_dir.h"

namespace korvel::testing {
namespace {

TEST(Version, PrintsTheVersionAndTheCommitOnTheRootAndEveryCommand) {
  TempDir dir;
  const std::string want = cmd::kCommit.empty()
                               ? fmt::format("korvel {}\n", cmd::kVersion)
                               : fmt::format("korvel {} ({})\n", cmd::kVersion, cmd::kCommit);
  EXPECT_TRUE(std::regex_match(want, std::regex(R"(korvel \d+\.\d+\.\d+( \([0-9a-f]{7,}\))?\n)")))
      << want;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"check", "--version"}, {"--debug", "--version"}}) {
    const ProcessResult r = RunKorvel(args, dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Version, TheRootHelpGainsOnlyTheFlagsLine) {
  TempDir dir;
  const ProcessResult r = RunKorvel({"--help"}, dir.Path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "Korvel scans a directory/repo for URLs in files or crawls a URL, then validates links "
            "concurrently in a TUI.\n\n"
            "Usage:\n  korvel [command]\n\n"
            "Available Commands:\n"
            "  check       Scan for URLs and validate them (headless)\n"
            "  completion  Print the shell completion script for bash, zsh or fish\n"
            "  help        Help about any command\n"
            "  run         Scan a directory/repo for URLs in files and validate them (TUI)\n\n"
            "Flags:\n"
            "  -h, --help     help for this command\n"
            "      --debug    enable debug logs\n"
            "      --version  print the version and exit\n\n"
            "Use \"korvel [command] --help\" for more information about a command.\n");
  // The commands' own help lists no --version.
  EXPECT_EQ(RunKorvel({"check", "--help"}, dir.Path()).out.find("--version"), std::string::npos);
}

// The flag names ("--json-out") of a help text.
std::set<std::string> FlagsInHelp(const std::string& help) {
  std::set<std::string> flags;
  // Only a flag that opens an indented line counts: "  -h, --help     help" gives "--help". The
  // closing 'Use "korvel [command] --help"' starts at column one and is passed over.
  const std::regex flag(R"(^\s+(?:-h, )?(--[a-z-]+))");
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, flag)) flags.insert(m[1]);
  }
  return flags;
}

struct ShellCase {
  const char* shell;
  std::vector<std::string> checkSyntax;  // the shell's own syntax check, the script's path last
};

// The name serves as the argument of the completion command and as the script's file name. A shell
// that is not installed fails the test, since its check cannot exit with 0.
const ShellCase kShells[] = {
    {"bash", {"bash", "-n"}},
    {"zsh", {"zsh", "-n"}},
    {"fish", {"fish", "--no-execute"}},
};

TEST(Completion, EveryScriptIsValidAndNamesEveryCommandAndFlag) {
  TempDir dir;
  std::set<std::string> flags = FlagsInHelp(RunKorvel({"--help"}, dir.Path()).out);
  for (const char* command : {"check", "run"}) {
    flags.merge(FlagsInHelp(RunKorvel({command, "--help"}, dir.Path()).out));
  }
  ASSERT_TRUE(flags.contains("--json-out") && flags.contains("--watch")) << flags.size();

  for (const ShellCase& c : kShells) {
    const ProcessResult script = RunKorvel({"completion", c.shell}, dir.Path());
    ASSERT_EQ(script.exitCode, 0) << c.shell << script.err;
    dir.Write(c.shell, script.out);
    std::vector<std::string> check = c.checkSyntax;
    check.push_back(dir / c.shell);
    const ProcessResult syntax = RunProgram(check, dir.Path());
    EXPECT_EQ(syntax.exitCode, 0) << c.shell << "\n" << syntax.err;
    for (const std::string& flag : flags) {
      // fish names long flags without their dashes ("-l json-out").
      const std::string name = std::string_view(c.shell) == "fish" ? flag.substr(2) : flag;
      EXPECT_NE(script.out.find(name), std::string::npos) << c.shell << " lacks " << flag;
    }
    for (const char* command : {"check", "run", "help", "completion"}) {
      EXPECT_NE(script.out.find(command), std::string::npos) << c.shell << " lacks " << command;
    }
  }
}

TEST(Completion, BashCompletesCommandsFlagsAndFiles) {
  TempDir dir;
  dir.Write("alpha.md", "x");
  dir.Write("alps/b.md", "x");
  const ProcessResult script = RunKorvel({"completion", "bash"}, dir.Path());
  ASSERT_EQ(script.exitCode, 0);
  dir.Write("korvel.bash", script.out);

  const struct {
    std::string words;  // COMP_WORDS, the word under completion last
    std::string want;   // COMPREPLY, one word a line
  } cases[] = {
      {"korvel ch", "check\n"},
      {"korvel check --js", "--json-out\n"},
      {"korvel run --w", "--watch\n"},
      {"korvel --de", "--debug\n"},
      {"korvel check al", "alpha.md\nalps\n"},
      {"korvel check --json-out al", "alpha.md\nalps\n"},
      {"korvel check --md-out = al", "alpha.md\nalps\n"},
      {"korvel check --timeout ", ""},
      {"korvel completion ", "bash\nfish\nzsh\n"},
      {"korvel help r", "run\n"},
      {"korvel check run --fail-o", "--fail-on-failures\n"},  // "run" is a target of check
  };
  for (const auto& c : cases) {
    const std::string program = fmt::format(
        "source korvel.bash\n"
        "COMP_WORDS=({0}{1})\n"
        "COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 ))\n"
        "_korvel\n"
        "printf '%s\\n' \"${{COMPREPLY[@]}}\" | sort\n",
        c.words, c.words.ends_with(' ') ? "''" : "");
    const ProcessResult r = RunProgram({"bash", "--norc", "-c", program}, dir.Path());
    EXPECT_EQ(r.exitCode, 0) << c.words << r.err;
    EXPECT_EQ(r.out, c.want.empty() ? "\n" : c.want) << c.words;
    EXPECT_EQ(r.err, "") << c.words;
  }
}

TEST(Completion, AShellThatIsNotOneOfTheThreeTakesTheErrorRoad) {
  TempDir dir;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"completion"},
                                               {"completion", "tcsh"},
                                               {"completion", "bash", "zsh"}}) {
    const ProcessResult r = RunKorvel(args, dir.Path());
    EXPECT_EQ(r.exitCode, 1) << args.size();
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_NE(r.err.find("Usage:\n  korvel completion bash|zsh|fish [flags]"), std::string::npos)
        << r.err;
  }
}

}  // namespace
}  // namespace korvel::testing
