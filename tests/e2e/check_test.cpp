#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "e2e/local_server.h"
#include "e2e/process.h"
#include "support/temp_dir.h"

namespace korvel::testing {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text, std::string_view prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

TEST(Cli, RootAloneShowsHelpAndUnknownCommandFails) {
  TempDir dir;
  const ProcessResult root = RunKorvel({}, dir.path());
  EXPECT_EQ(root.exitCode, 0);
  EXPECT_TRUE(
      root.out.starts_with("Korvel scans a directory/repo for URLs in files or crawls a "
                           "URL, then validates links concurrently in a TUI.\n\nUsage:"))
      << root.out;

  const ProcessResult unknown = RunKorvel({"frobnicate"}, dir.path());
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err,
            "Error: unknown command \"frobnicate\" for \"korvel\"\nRun 'korvel --help' for "
            "usage.\nunknown command \"frobnicate\" for \"korvel\"\n");

  const ProcessResult badFlag = RunKorvel({"check", "--bogus"}, dir.path());
  EXPECT_EQ(badFlag.exitCode, 1);
  EXPECT_TRUE(badFlag.err.starts_with("Error: unknown flag: --bogus\nUsage:\n  korvel check"));
  EXPECT_TRUE(badFlag.err.ends_with("\nunknown flag: --bogus\n")) << badFlag.err;

  for (const char* help : {"--help", "-h"}) {
    const ProcessResult h = RunKorvel({"check", help}, dir.path());
    EXPECT_EQ(h.exitCode, 0);
    EXPECT_NE(h.out.find("--fail-on-failures"), std::string::npos);
    // Before the subcommand, too: help, and no run.
    const ProcessResult before = RunKorvel({help, "check"}, dir.path());
    EXPECT_EQ(before.exitCode, 0);
    EXPECT_TRUE(before.out.starts_with("Scan for URLs and validate them (headless)\n"))
        << before.out;
  }
}

TEST(Cli, WordsAfterTheSubcommandAreItsTargetsEvenWhenTheyNameACommand) {
  TempDir dir;
  dir.Write("docs/a.md", "no links\n");
  dir.Write("run/a.md", "no links\n");
  const ProcessResult r = RunKorvel({"check", "--debug", "docs", "run", "help"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out, "::debug:: Roots"), std::vector<std::string>{"::debug:: Roots: docs,run"});
  EXPECT_EQ(Lines(r.out, "::debug:: Glob"),
            std::vector<std::string>{"::debug:: Glob patterns: help"});

  const ProcessResult help = RunKorvel({"help", "run"}, dir.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with("Scan a directory/repo for URLs in files and validate them"))
      << help.out;
}

TEST(Cli, AnEmptyValueAfterTheEqualsSignIsTheValue) {
  TempDir dir;
  dir.Write("a.md", "no links\n");
  const ProcessResult r = RunKorvel(
      {"check", "--debug", "--json-out=", "a.md", "--md-out=", "--repo-blob-base="}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out, "::debug:: Roots"), std::vector<std::string>{"::debug:: Roots: a.md"});
  EXPECT_EQ(ReadFile(dir.path() / "a.md"), "no links\n");
}

TEST(Cli, AnIntegerFlagTakesOnlyAWholeSigned64BitNumber) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    const char* flag;
    const char* value;
  } cases[] = {
      {{"--concurrency="}, "--concurrency", ""},
      {{"--concurrency", "99999999999999999999"}, "--concurrency", "99999999999999999999"},
      {{"--timeout=-9223372036854775809"}, "--timeout", "-9223372036854775809"},
      {{"--timeout", "1.5"}, "--timeout", "1.5"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunKorvel(args, dir.path());
    EXPECT_EQ(r.exitCode, 1) << c.value;
    EXPECT_TRUE(r.err.starts_with(
        fmt::format("Error: invalid argument \"{}\" for \"{}\" flag\nUsage:\n", c.value, c.flag)))
        << r.err;
  }
  for (const char* good : {"--timeout=9223372036854775807", "--concurrency=-3", "--timeout=0x10"}) {
    EXPECT_EQ(RunKorvel({"check", good}, dir.path()).exitCode, 0) << good;
  }
}

TEST(Cli, ARepeatedFlagTakesItsLastValue) {
  LocalServer server;
  TempDir dir;
  dir.Write("a.md", server.Url("/missing") + "\n");
  const ProcessResult r =
      RunKorvel({"check", "--json-out", "first.json", "--concurrency", "2", "--json-out",
                 "last.json", "--concurrency=3", "--fail-on-failures=false", "--fail-on-failures"},
                dir.path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("Error: 1 links failed\n")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "first.json"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "last.json"));
}

TEST(Check, DebugLinesShowResolvedTargets) {
  TempDir dir;
  dir.Write("a.md", "no links\n");
  dir.Write("docs/b.md", "no links\n");
  const ProcessResult r = RunKorvel({"check", "--debug", "a.md,docs", "./x", "*.md"}, dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out, "::debug:: Roots"),
            std::vector<std::string>{"::debug:: Roots: a.md,docs"});
  EXPECT_EQ(Lines(r.out, "::debug:: Glob"),
            std::vector<std::string>{"::debug:: Glob patterns: x,*.md"});
  EXPECT_EQ(Lines(r.out, "No URLs"), std::vector<std::string>{"No URLs found."});
}

TEST(Check, NoUrlsIsSuccessAndWritesNothing) {
  TempDir dir;
  dir.Write("a.md", "nothing here\n");
  const ProcessResult r = RunKorvel({"check", "--json-out", "out.json"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "No URLs found.\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.json"));
}

// Writes n distinct passing URLs into one file.
void WriteOkUrls(const TempDir& dir, const LocalServer& server, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += server.Url("/ok/" + std::to_string(i)) + "\n";
  dir.Write("links.md", text);
}

TEST(Check, ProgressStepsForOneThreeAndTwoHundredUrls) {
  LocalServer server;
  struct Case {
    int urls;
    std::vector<std::string> firstLines;
    std::size_t count;
  };
  const Case cases[] = {
      {1, {"::progress:: 5% (1/1)", "::progress:: 10% (1/1)"}, 20},
      {3, {"::progress:: 5% (1/3)", "::progress:: 10% (1/3)"}, 20},
      {200, {"::progress:: 5% (10/200)", "::progress:: 10% (20/200)"}, 20},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteOkUrls(dir, server, c.urls);
    const ProcessResult r = RunKorvel({"check"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> progress = Lines(r.out, "::progress::");
    ASSERT_EQ(progress.size(), c.count) << r.out;
    EXPECT_EQ(progress[0], c.firstLines[0]);
    EXPECT_EQ(progress[1], c.firstLines[1]);
    EXPECT_EQ(progress.back(), fmt::format("::progress:: 100% ({0}/{0})", c.urls));
    EXPECT_TRUE(r.out.ends_with(fmt::format("Checked {0} URLs: {0} OK, 0 failed\n", c.urls)));
  }
  TempDir three;
  WriteOkUrls(three, server, 3);
  const std::vector<std::string> p = Lines(RunKorvel({"check"}, three.path()).out, "::progress::");
  ASSERT_EQ(p.size(), 20u);
  EXPECT_EQ(p[5], "::progress:: 30% (1/3)");
  EXPECT_EQ(p[6], "::progress:: 35% (2/3)");
  EXPECT_EQ(p[12], "::progress:: 65% (2/3)");
  EXPECT_EQ(p[13], "::progress:: 70% (3/3)");
}

TEST(Check, FailuresGoToJsonAndReportAndTheExitStatus) {
  LocalServer server;
  TempDir dir;
  const std::string missing = server.Url("/missing?a=1&b=2");
  const std::string boom = server.Url("/boom");
  dir.Write("docs/a.md", "ok " + server.Url("/ok") + "\nsee " + missing + "\n");
  dir.Write("docs/b c.md", "[x](" + boom + ") and " + missing + "\n");

  const ProcessResult r =
      RunKorvel({"check", "docs", "--json-out", "out.json", "--md-out", "report.md"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.ends_with("Checked 3 URLs: 1 OK, 2 failed\n")) << r.out;
  EXPECT_TRUE(r.err.starts_with("Error: 2 links failed\nUsage:\n  korvel check")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n2 links failed\n"));

  // Failures arrive in completion order; compare them as a set of elements.
  const std::string json = ReadFile(dir.path() / "out.json");
  const std::string boomEntry = fmt::format(
      "  {{\n    \"url\": \"{}\",\n    \"ok\": false,\n    \"status\": 500,\n    \"error\": \"\",\n"
      "    \"method\": \"GET\",\n    \"contentType\": \"\",\n    \"sources\": [\n"
      "      \"docs/b c.md|1|5\"\n    ]\n  }}",
      boom);
  const std::string escapedMissing = missing.substr(0, missing.find('&')) + "\\u0026b=2";
  const std::size_t missingColumn =
      1 + std::string_view("[x](").size() + boom.size() + std::string_view(") and ").size();
  const std::string missingEntry = fmt::format(
      "  {{\n    \"url\": \"{}\",\n    \"ok\": false,\n    \"status\": 404,\n    \"error\": \"\",\n"
      "    \"method\": \"GET\",\n    \"contentType\": \"\",\n    \"sources\": [\n"
      "      \"docs/a.md|2|5\",\n      \"docs/b c.md|1|{}\"\n    ]\n  }}",
      escapedMissing, missingColumn);
  const std::string either1 = "[\n" + boomEntry + ",\n" + missingEntry + "\n]\n";
  const std::string either2 = "[\n" + missingEntry + ",\n" + boomEntry + "\n]\n";
  EXPECT_TRUE(json == either1 || json == either2) << json;

  const std::string report = ReadFile(dir.path() / "report.md");
  EXPECT_NE(report.find("- **Pass**: 1\n- **Fail**: 2\n- **Total**: 3\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("- **Root**: docs\n"), std::string::npos);
  EXPECT_NE(report.find("- 500 GET `" + boom + "` — \n  - [docs/b c.md](docs/b%20c.md#L1)\n"),
            std::string::npos)
      << report;

  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "out.json").c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  const ProcessResult lenient =
      RunKorvel({"check", "docs", "--fail-on-failures=false"}, dir.path());
  EXPECT_EQ(lenient.exitCode, 0);
  EXPECT_TRUE(lenient.out.ends_with("Checked 3 URLs: 1 OK, 2 failed\n"));
  EXPECT_EQ(lenient.err, "");
}

TEST(Check, AllPassingWritesNullJson) {
  LocalServer server;
  TempDir dir;
  WriteOkUrls(dir, server, 5);
  const ProcessResult r = RunKorvel({"check", "--json-out", "out.json"}, dir.path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.ends_with("Checked 5 URLs: 5 OK, 0 failed\n"));
  EXPECT_EQ(ReadFile(dir.path() / "out.json"), "null\n");
}

TEST(Check, FileRootsAndDirectoryRootsMerge) {
  LocalServer server;
  TempDir dir;
  const std::string url = server.Url("/missing");
  dir.Write("docs/readme.md", url + " and again " + url + "\n");
  dir.Write("docs/sub/a.md", "\n" + url + "\n");
  const ProcessResult r = RunKorvel({"check", "./docs/readme.md", "docs/sub/", "--json-out",
                                     "o.json", "--fail-on-failures=false"},
                                    dir.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string json = ReadFile(dir.path() / "o.json");
  EXPECT_NE(json.find("\"sources\": [\n      \"docs/readme.md\",\n      \"docs/sub/a.md|2|1\"\n"),
            std::string::npos)
      << json;
}

TEST(Check, TheDotRootKeepsAFileNameThatBeginsWithABlank) {
  LocalServer server;
  TempDir dir;
  dir.Write(" lead.md", server.Url("/missing") + "\n");
  for (const std::vector<std::string>& targets :
       {std::vector<std::string>{}, std::vector<std::string>{"."}}) {
    std::vector<std::string> args{"check", "--json-out", "o.json", "--fail-on-failures=false"};
    args.insert(args.end(), targets.begin(), targets.end());
    ASSERT_EQ(RunKorvel(args, dir.path()).exitCode, 0);
    EXPECT_NE(ReadFile(dir.path() / "o.json").find("\"sources\": [\n      \" lead.md|1|1\"\n"),
              std::string::npos)
        << ::testing::PrintToString(targets) << ReadFile(dir.path() / "o.json");
    std::filesystem::remove(dir.path() / "o.json");
  }
}

TEST(Check, PullRequestJobWritesTheReportUnderItsDefaultName) {
  LocalServer server;
  TempDir dir;
  dir.Write("Docs Site/a.md", server.Url("/missing") + "\n");
  dir.Write("event.json", R"({"pull_request": {"number": 7}})");
  // A repository name that cannot build a request path: publishing is skipped, silently,
  // and nothing leaves the machine.
  const ProcessResult r = RunKorvel({"check", "./Docs Site/", "--debug"}, dir.path(),
                                    {{"GITHUB_REPOSITORY", "../../evil"},
                                     {"GITHUB_TOKEN", "s3cret-token"},
                                     {"GITHUB_EVENT_PATH", (dir.path() / "event.json").string()}});
  EXPECT_EQ(r.exitCode, 1);
  const std::string report = ReadFile(dir.path() / "docs_site.md");
  EXPECT_TRUE(report.starts_with("## Korvel Test Report\n\nLast Run: ")) << report;
  EXPECT_NE(report.find("- **Root**: Docs Site/\n"), std::string::npos) << report;
  EXPECT_NE(r.out.find("::debug:: Posting 1 chunk(s)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Posted chunk"), std::string::npos) << r.out;
  EXPECT_EQ((r.out + r.err).find("s3cret-token"), std::string::npos);
}

TEST(Check, JsonPathThatCannotBeCreatedTakesTheErrorRoad) {
  LocalServer server;
  TempDir dir;
  WriteOkUrls(dir, server, 1);
  const ProcessResult r = RunKorvel({"check", "--json-out", "no/such/dir/out.json"}, dir.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.find("Checked"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace korvel::testing
