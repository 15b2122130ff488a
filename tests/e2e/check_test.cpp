/*
 * Runs korvel as a process in temporary directories and judges it by its exit status, its two
 * output streams and the files it leaves. The first tests cover how the command line is read; the
 * later ones follow check from its targets through progress lines, annotations, the JSON file and
 * the report to the summary. Tests that need links with known answers take them from a local HTTP
 * server. Lines picks out the output lines with a given prefix, so that a test can compare one
 * kind of line and ignore the rest.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "e2e/local_server.h"
#include "e2e/process.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace korvel::testing {
namespace {

// The lines keep their order and lose their line break. Comparing the whole result therefore also
// proves that no further line with this prefix was printed.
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
  const ProcessResult root = RunKorvel({}, dir.Path());
  EXPECT_EQ(root.exitCode, 0);
  EXPECT_TRUE(
      root.out.starts_with("Korvel scans a directory/repo for URLs in files or crawls a "
                           "URL, then validates links concurrently in a TUI.\n\nUsage:"))
      << root.out;

  // The message appears twice on the error stream, first after "Error: " with a hint and then bare
  // as the last line. A bad flag does the same, with the usage text in between.
  const ProcessResult unknown = RunKorvel({"frobnicate"}, dir.Path());
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err,
            "Error: unknown command \"frobnicate\" for \"korvel\"\nRun 'korvel --help' for "
            "usage.\nunknown command \"frobnicate\" for \"korvel\"\n");

  const ProcessResult badFlag = RunKorvel({"check", "--bogus"}, dir.Path());
  EXPECT_EQ(badFlag.exitCode, 1);
  EXPECT_TRUE(badFlag.err.starts_with("Error: unknown flag: --bogus\nUsage:\n  korvel check"));
  EXPECT_TRUE(badFlag.err.ends_with("\nunknown flag: --bogus\n")) << badFlag.err;

  for (const char* help : {"--help", "-h"}) {
    const ProcessResult h = RunKorvel({"check", help}, dir.Path());
    EXPECT_EQ(h.exitCode, 0);
    EXPECT_NE(h.out.find("--fail-on-failures"), std::string::npos);
    // Before the subcommand, too: help, and no run.
    const ProcessResult before = RunKorvel({help, "check"}, dir.Path());
    EXPECT_EQ(before.exitCode, 0);
    EXPECT_TRUE(before.out.starts_with("Scan for URLs and validate them (headless)\n"))
        << before.out;
  }
}

TEST(Cli, WordsAfterTheSubcommandAreItsTargetsEvenWhenTheyNameACommand) {
  TempDir dir;
  dir.Write("docs/a.md", "no links\n");
  dir.Write("run/a.md", "no links\n");
  // The words docs and run name directories and become roots, while help names nothing here and
  // becomes a pattern. None of them is taken as a command, because check has already been seen.
  const ProcessResult r = RunKorvel({"check", "--debug", "docs", "run", "help"}, dir.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out, "::debug:: Roots"), std::vector<std::string>{"::debug:: Roots: docs,run"});
  EXPECT_EQ(Lines(r.out, "::debug:: Glob"),
            std::vector<std::string>{"::debug:: Glob patterns: help"});

  // In first place, the same word is the command, and it prints the help of the one that follows.
  const ProcessResult help = RunKorvel({"help", "run"}, dir.Path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with("Scan a directory/repo for URLs in files and validate them"))
      << help.out;
}

TEST(Cli, AnEmptyValueAfterTheEqualsSignIsTheValue) {
  TempDir dir;
  dir.Write("a.md", "no links\n");
  // a.md comes straight after an empty "--json-out=". A parser that looked to the next word for
  // the missing value would lose the target and take a.md as the output name.
  const ProcessResult r = RunKorvel(
      {"check", "--debug", "--json-out=", "a.md", "--md-out=", "--repo-blob-base="}, dir.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out, "::debug:: Roots"), std::vector<std::string>{"::debug:: Roots: a.md"});
  EXPECT_EQ(ReadFile(dir.Path() / "a.md"), "no links\n");
}

TEST(Cli, AnIntegerFlagTakesOnlyAWholeSigned64BitNumber) {
  TempDir dir;
  // The long numbers lie outside the signed 64-bit range: twenty nines are above
  // 9223372036854775807, and -9223372036854775809 is one below the minimum. An empty value and a
  // fraction are refused in the same way, with the value quoted as it was given.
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
    const ProcessResult r = RunKorvel(args, dir.Path());
    EXPECT_EQ(r.exitCode, 1) << c.value;
    EXPECT_TRUE(r.err.starts_with(
        fmt::format("Error: invalid argument \"{}\" for \"{}\" flag\nUsage:\n", c.value, c.flag)))
        << r.err;
  }
  // The largest value itself is accepted, as are a negative number and hexadecimal with 0x. The
  // directory is empty, so an accepted flag leads to a run without URLs and status 0.
  for (const char* good : {"--timeout=9223372036854775807", "--concurrency=-3", "--timeout=0x10"}) {
    EXPECT_EQ(RunKorvel({"check", good}, dir.Path()).exitCode, 0) << good;
  }
}

TEST(Cli, ARepeatedFlagTakesItsLastValue) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  dir.Write("a.md", server.URL("/missing") + "\n");
  // Each repeated flag ends on a different value than it began with. The bare --fail-on-failures
  // at the end means true and overrides the earlier "=false", so the one missing link makes the
  // run fail.
  const ProcessResult r =
      RunKorvel({"check", "--json-out", "first.json", "--concurrency", "2", "--json-out",
                 "last.json", "--concurrency=3", "--fail-on-failures=false", "--fail-on-failures"},
                dir.Path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("Error: 1 links failed\n")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "first.json"));
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "last.json"));
}

TEST(Check, DebugLinesShowResolvedTargets) {
  TempDir dir;
  dir.Write("a.md", "no links\n");
  dir.Write("docs/b.md", "no links\n");
  // "a.md,docs" splits into two roots. "./x" does not exist, so it is listed among the patterns
  // without its "./", next to "*.md", and does not make the run fail.
  const ProcessResult r = RunKorvel({"check", "--debug", "a.md,docs", "./x", "*.md"}, dir.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out, "::debug:: Roots"),
            std::vector<std::string>{"::debug:: Roots: a.md,docs"});
  EXPECT_EQ(Lines(r.out, "::debug:: Glob"),
            std::vector<std::string>{"::debug:: Glob patterns: x,*.md"});
  EXPECT_EQ(Lines(r.out, "No URLs"), std::vector<std::string>{"No URLs found."});
}

// --debug alone names the git rule that skipped each path, as git check-ignore -v does, and
// none of discovery's other lines; the discovery switch adds those.
TEST(Check, DebugNamesTheGitRuleThatSkippedAPath) {
  TempDir dir;
  dir.Write(".gitignore", "# generated\nbuild/\n*.log\n");
  dir.Write("docs/.gitignore", "/old.md\n");
  for (const char* f : {"a.md", "build/b.md", "x.log", "docs/old.md", "docs/new.md"}) {
    dir.Write(f, "no links\n");
  }
  // The rules of "." hold for the target "docs" too, its own file among them.
  const std::string old = "::debug:: Ignoring path: docs/old.md (docs/.gitignore:1:/old.md)";
  const std::vector<std::string> skipped{"::debug:: Ignoring path: build (.gitignore:2:build/)",
                                         old, "::debug:: Ignoring path: x.log (.gitignore:3:*.log)",
                                         old};
  const ProcessResult r = RunKorvel({"check", "--debug", ".", "docs"}, dir.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Lines(r.out, "::debug:: Ignoring"), skipped) << r.out;
  EXPECT_EQ(Lines(r.out, "::debug:: Walking"), std::vector<std::string>{}) << r.out;

  // Here "." is the only target, so three skips remain instead of four. The environment variable
  // turns them on without --debug and brings the walking lines with them.
  const ProcessResult all = RunKorvel({"check", "."}, dir.Path(), {{"KORVEL_DEBUG", "1"}});
  EXPECT_EQ(Lines(all.out, "::debug:: Ignoring").size(), 3u) << all.out;
  EXPECT_FALSE(Lines(all.out, "::debug:: Walking").empty()) << all.out;
}

TEST(Check, NoUrlsIsSuccessAndWritesNothing) {
  TempDir dir;
  dir.Write("a.md", "nothing here\n");
  const ProcessResult r = RunKorvel({"check", "--json-out", "out.json"}, dir.Path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "No URLs found.\n");
  // The output file was asked for, but a run that finds no URL ends before anything is written.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out.json"));
}

// Writes n distinct passing URLs into one file.
void WriteOkUrls(const TempDir& dir, const HttpServer& server, int n) {
  // The paths differ, so n counts URLs to be checked and not just places where one is mentioned.
  std::string text;
  for (int i = 0; i < n; ++i) text += server.URL("/ok/" + std::to_string(i)) + "\n";
  dir.Write("links.md", text);
}

TEST(Check, ProgressStepsForOneThreeAndTwoHundredUrls) {
  const HttpServer server(LocalRoutes());
  struct Case {
    int urls;
    std::vector<std::string> firstLines;
    std::size_t count;
  };
  // There are always twenty lines, one for each 5%, however few URLs there are. A single URL jumps
  // to 100% and prints all twenty with 1/1; of 200 URLs, every tenth result brings the next line.
  const Case cases[] = {
      {1, {"::progress:: 5% (1/1)", "::progress:: 10% (1/1)"}, 20},
      {3, {"::progress:: 5% (1/3)", "::progress:: 10% (1/3)"}, 20},
      {200, {"::progress:: 5% (10/200)", "::progress:: 10% (20/200)"}, 20},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteOkUrls(dir, server, c.urls);
    const ProcessResult r = RunKorvel({"check"}, dir.Path());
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
  // One result of three is 33%, which releases the six lines from 5% to 30%. The second reaches
  // 66% and releases seven, from 35% to 65%, and the third the last seven. So the count changes
  // between indexes 5 and 6, and again between 12 and 13.
  const std::vector<std::string> p = Lines(RunKorvel({"check"}, three.Path()).out, "::progress::");
  ASSERT_EQ(p.size(), 20u);
  EXPECT_EQ(p[5], "::progress:: 30% (1/3)");
  EXPECT_EQ(p[6], "::progress:: 35% (2/3)");
  EXPECT_EQ(p[12], "::progress:: 65% (2/3)");
  EXPECT_EQ(p[13], "::progress:: 70% (3/3)");
}

TEST(Check, FailuresGoToJsonAndReportAndTheExitStatus) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  // The query has an ampersand because the JSON file writes that character as an escape.
  const std::string missing = server.URL("/missing?a=1&b=2");
  const std::string boom = server.URL("/boom");
  dir.Write("docs/a.md", "ok " + server.URL("/ok") + "\nsee " + missing + "\n");
  dir.Write("docs/b c.md", "[x](" + boom + ") and " + missing + "\n");

  const ProcessResult r =
      RunKorvel({"check", "docs", "--json-out", "out.json", "--md-out", "report.md"}, dir.Path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.ends_with("Checked 3 URLs: 1 OK, 2 failed\n")) << r.out;
  // The command line was right: no usage, no repeated text.
  EXPECT_EQ(r.err, "Error: 2 links failed\n");

  // Failures arrive in completion order; compare them as a set of elements.
  const std::string json = ReadFile(dir.Path() / "out.json");
  // A source reads path|line|column, counted from 1. The URL follows the four characters "[x](",
  // so its column is 5. The doubled braces are how fmt writes a single one.
  const std::string boomEntry = fmt::format(
      "  {{\n    \"url\": \"{}\",\n    \"ok\": false,\n    \"status\": 500,\n    \"error\": \"\",\n"
      "    \"method\": \"GET\",\n    \"contentType\": \"\",\n    \"sources\": [\n"
      "      \"docs/b c.md|1|5\"\n    ]\n  }}",
      boom);
  const std::string escapedMissing = missing.substr(0, missing.find('&')) + "\\u0026b=2";
  // The second URL on the line follows "[x](", the first URL and the six characters ") and ". The
  // column is one more than all of that, and it is computed because the length of the server's URL
  // is not fixed here.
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

  const std::string report = ReadFile(dir.Path() / "report.md");
  EXPECT_NE(report.find("- **Pass**: 1\n- **Fail**: 2\n- **Total**: 3\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("- **Root**: docs\n"), std::string::npos);
  // The space in the file name becomes %20 in the link's address only; the link's text keeps it.
  EXPECT_NE(report.find("- 500 GET `" + boom + "` — \n  - [docs/b c.md](docs/b%20c.md#L1)\n"),
            std::string::npos)
      << report;

  struct stat st {};
  ASSERT_EQ(::stat((dir.Path() / "out.json").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put back at once. A file created
  // between the two calls would get wider permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The file has the ordinary permissions of a new file: with a mask of 022, for example, 0666
  // becomes 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // The flag changes only the exit status and the error line. The failures are still counted in
  // the summary.
  const ProcessResult lenient =
      RunKorvel({"check", "docs", "--fail-on-failures=false"}, dir.Path());
  EXPECT_EQ(lenient.exitCode, 0);
  EXPECT_TRUE(lenient.out.ends_with("Checked 3 URLs: 1 OK, 2 failed\n"));
  EXPECT_EQ(lenient.err, "");
}

TEST(Check, AllPassingWritesNullJson) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  WriteOkUrls(dir, server, 5);
  const ProcessResult r = RunKorvel({"check", "--json-out", "out.json"}, dir.Path());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.out.ends_with("Checked 5 URLs: 5 OK, 0 failed\n"));
  // A run without failures writes null, not an empty array, so a reader of the file has to accept
  // both null and a list.
  EXPECT_EQ(ReadFile(dir.Path() / "out.json"), "null\n");
}

TEST(Check, FileRootsAndDirectoryRootsMerge) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  const std::string url = server.URL("/missing");
  dir.Write("docs/readme.md", url + " and again " + url + "\n");
  dir.Write("docs/sub/a.md", "\n" + url + "\n");
  const ProcessResult r = RunKorvel({"check", "./docs/readme.md", "docs/sub/", "--json-out",
                                     "o.json", "--fail-on-failures=false"},
                                    dir.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string json = ReadFile(dir.Path() / "o.json");
  EXPECT_NE(json.find("\"sources\": [\n      \"docs/readme.md\",\n      \"docs/sub/a.md|2|1\"\n"),
            std::string::npos)
      << json;
}

TEST(Check, TheDotRootKeepsAFileNameThatBeginsWithABlank) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  dir.Write(" lead.md", server.URL("/missing") + "\n");
  // No target and "." must behave alike, so both go through the same checks.
  for (const std::vector<std::string>& targets :
       {std::vector<std::string>{}, std::vector<std::string>{"."}}) {
    std::vector<std::string> args{"check", "--json-out", "o.json", "--fail-on-failures=false"};
    args.insert(args.end(), targets.begin(), targets.end());
    ASSERT_EQ(RunKorvel(args, dir.Path()).exitCode, 0);
    EXPECT_NE(ReadFile(dir.Path() / "o.json").find("\"sources\": [\n      \" lead.md|1|1\"\n"),
              std::string::npos)
        << ::testing::PrintToString(targets) << ReadFile(dir.Path() / "o.json");
    // Without this, the next round would find the old file in the tree it scans and could also
    // mistake it for its own result.
    std::filesystem::remove(dir.Path() / "o.json");
  }
}

TEST(Check, PullRequestJobWritesTheReportUnderItsDefaultName) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  dir.Write("Docs Site/a.md", server.URL("/missing") + "\n");
  // The event file is what gives the run a pull request number, and the environment below points
  // to it.
  dir.Write("event.json", R"({"pull_request": {"number": 7}})");
  // A repository name that cannot build a request path: publishing is skipped, silently,
  // and nothing leaves the machine.
  const ProcessResult r = RunKorvel({"check", "./Docs Site/", "--debug"}, dir.Path(),
                                    {{"GITHUB_REPOSITORY", "../../evil"},
                                     {"GITHUB_TOKEN", "s3cret-token"},
                                     {"GITHUB_EVENT_PATH", (dir.Path() / "event.json").string()}});
  EXPECT_EQ(r.exitCode, 1);
  // No --md-out was given, so the name comes from the target: "./Docs Site/" loses its "./" and
  // its last slash, goes to lower case and gets an underscore for the blank. The report itself
  // still shows the root as "Docs Site/".
  const std::string report = ReadFile(dir.Path() / "docs_site.md");
  EXPECT_TRUE(report.starts_with("## Korvel Test Report\n\nLast Run: ")) << report;
  EXPECT_NE(report.find("- **Root**: Docs Site/\n"), std::string::npos) << report;
  // The first line is printed before a chunk is sent and the second would follow a successful
  // post, so finding only the first shows that the post did not take place.
  EXPECT_NE(r.out.find("::debug:: Posting 1 chunk(s)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Posted chunk"), std::string::npos) << r.out;
  EXPECT_EQ((r.out + r.err).find("s3cret-token"), std::string::npos);
}

TEST(Check, JsonPathThatCannotBeCreatedTakesTheErrorRoad) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  WriteOkUrls(dir, server, 1);
  // The missing parent directories are not created. The links have been checked by then, but the
  // error comes before the summary line, so "Checked" must not appear.
  const ProcessResult r = RunKorvel({"check", "--json-out", "no/such/dir/out.json"}, dir.Path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out.find("Checked"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

// The lines of the output that are not annotations.
std::string WithoutAnnotations(const std::string& out) {
  // Every kept line gets its line break back, so the result can be compared byte for byte with the
  // output of a run that printed no annotations.
  std::string kept;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("::error ")) kept += line + "\n";
  }
  return kept;
}

TEST(Annotate, OneErrorPerFailingReferenceOfDirectoryFileAndGlobRoots) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  const std::string missing = server.URL("/missing");
  const std::string boom = server.URL("/boom");
  dir.Write("docs/a.md", "fine " + server.URL("/ok") + "\nsee " + missing + "\n");
  // The same URL stands twice on one line. Between the two lie the five characters " and ", so the
  // second starts at the URL's length plus 6.
  dir.Write("top.md", boom + " and " + boom + "\n");
  dir.Write("g/c.md", missing + "\n");
  const std::vector<std::string> args{"check",      "docs",     "top.md",   "g/*.md",
                                      "--json-out", "out.json", "--md-out", "r.md"};
  std::vector<std::string> annotated = args;
  annotated.push_back("--annotate");

  // The four annotations are compared in order, although links may finish in any order, so the
  // printed order must not depend on which answer comes first.
  const ProcessResult r = RunKorvel(annotated, dir.Path());
  EXPECT_EQ(r.exitCode, 1);
  // The file root top.md gets an annotation on each place of the URL, with line and column.
  EXPECT_EQ(Lines(r.out, "::error"),
            (std::vector<std::string>{
                "::error file=top.md,line=1,col=1,title=Broken link::500 " + boom,
                fmt::format("::error file=top.md,line=1,col={},title=Broken link::500 {}",
                            boom.size() + 6, boom),
                "::error file=docs/a.md,line=2,col=5,title=Broken link::404 " + missing,
                "::error file=g/c.md,line=1,col=1,title=Broken link::404 " + missing,
            }));
  // After the last result, before the summary.
  EXPECT_TRUE(r.out.ends_with("::error file=g/c.md,line=1,col=1,title=Broken link::404 " + missing +
                              "\nChecked 3 URLs: 1 OK, 2 failed\n"))
      << r.out;
  // The annotations wait until the last result is in; none may fall between the progress lines.
  EXPECT_LT(r.out.find("::progress:: 100% (3/3)"), r.out.find("::error"));

  // The JSON file and the report keep the file root's bare path.
  const std::string json = ReadFile(dir.Path() / "out.json");
  // The line and column that --annotate finds for a file root are for the annotations only. In the
  // JSON file a position would show as "top.md|", and in the report as "top.md#L".
  EXPECT_NE(json.find("\"top.md\""), std::string::npos) << json;
  EXPECT_EQ(json.find("top.md|"), std::string::npos) << json;
  const std::string report = ReadFile(dir.Path() / "r.md");
  EXPECT_NE(report.find("top.md"), std::string::npos) << report;
  EXPECT_EQ(report.find("top.md#L"), std::string::npos) << report;

  // The files written by the first run are still there, but none of the targets covers them, so
  // they add no URLs. With the annotation lines taken out, the two outputs must be equal, progress
  // lines included.
  const ProcessResult plain = RunKorvel(args, dir.Path());
  EXPECT_EQ(plain.out, WithoutAnnotations(r.out));
  EXPECT_EQ(plain.err, r.err);
  EXPECT_EQ(plain.exitCode, r.exitCode);
}

TEST(Annotate, AHostileFileNameStaysOneLineThatDecodesToItself) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  // The name holds each character that has a meaning in the property part of a workflow command:
  // comma, colon, percent sign and both line break characters. Each comes out as a percent code,
  // and the percent sign itself as %25, so "%d" in the name reads "%25d".
  const std::string name = "a,b:c%d\r\n::error file=x::forged.md";
  dir.Write(name, server.URL("/missing") + "\n");
  const ProcessResult r = RunKorvel({"check", "--annotate"}, dir.Path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(Lines(r.out, "::error"),
            std::vector<std::string>{"::error file=a%2Cb%3Ac%25d%0D%0A%3A%3Aerror file=x%3A%3A"
                                     "forged.md,line=1,col=1,title=Broken link::404 " +
                                     server.URL("/missing")});
  // Lines splits at the line feed only, so a bare carriage return has to be looked for separately.
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

TEST(Annotate, AtMostOneThousandThenOneWarning) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  std::string text;
  // One URL on 1003 lines is a single failed link with 1003 references, and the limit counts
  // references. That leaves 1003 - 1000 = 3 for the warning.
  for (int i = 0; i < 1003; ++i) text += server.URL("/missing") + "\n";
  dir.Write("many.md", text);
  const ProcessResult r = RunKorvel({"check", "--annotate"}, dir.Path());
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<std::string> errors = Lines(r.out, "::error");
  // The separator "|" sorts after the digits, so "|998|" comes before "|999|", and both come
  // before "|99|" and then "|9|". These last three are the ones over the limit.
  ASSERT_EQ(errors.size(), 1000u);
  // References in byte order: "many.md|998|1" is the thousandth, "|999|", "|99|" and "|9|" stay
  // out.
  EXPECT_TRUE(errors.back().starts_with("::error file=many.md,line=998,col=1,")) << errors.back();
  EXPECT_EQ(Lines(r.out, "::warning::"),
            std::vector<std::string>{"::warning:: 3 more failing link references were not "
                                     "annotated (the first 1000 were)"});
}

TEST(FailIfEmpty, AnEmptyRunFailsOnlyWhenAsked) {
  const HttpServer server(LocalRoutes());
  TempDir empty;
  empty.Write("a.md", "nothing here\n");
  const ProcessResult r = RunKorvel({"check", "--fail-if-empty"}, empty.Path());
  EXPECT_EQ(r.exitCode, 1);
  // The usual line still goes to standard output; the flag adds the error on the other stream and
  // the status of 1.
  EXPECT_EQ(r.out, "No URLs found.\n");
  EXPECT_EQ(r.err, "Error: no URLs found\n");
  EXPECT_EQ(RunKorvel({"check"}, empty.Path()).exitCode, 0);

  TempDir full;
  WriteOkUrls(full, server, 2);
  // With URLs to check, the flag has no effect on the output or the status.
  const ProcessResult ok = RunKorvel({"check", "--fail-if-empty"}, full.Path());
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_TRUE(ok.out.ends_with("Checked 2 URLs: 2 OK, 0 failed\n"));
}

TEST(Check, ATargetThatNamesNothingIsWarnedOfWhateverDebugSays) {
  TempDir dir;
  dir.Write("docs/a.md", "no links\n");
  // These warnings do not depend on the debug switch, so both settings must give the same two
  // lines. The directory docs and the pattern "*.md" draw none, even though "*.md" matches nothing
  // in the top directory.
  for (const char* debug : {"--debug=false", "--debug"}) {
    const ProcessResult r =
        RunKorvel({"check", debug, "doc/", "docs", "*.md", "nothere.md"}, dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out, "::warning::"),
              (std::vector<std::string>{"::warning:: target not found: doc/",
                                        "::warning:: target not found: nothere.md"}));
  }
  // The whole output is compared here, which rules out a warning of any other form.
  EXPECT_EQ(RunKorvel({"check", "docs", "*.md"}, dir.Path()).out, "No URLs found.\n");

  // A workflow line carries no escape sequence and no line break from outside.
  const ProcessResult hostile = RunKorvel({"check", "x\x1b]0;t\ny\x7f\tz"}, dir.Path());
  // The line break becomes %0A, so the warning stays one line. The escape and delete characters
  // are each replaced by the Unicode replacement character, and the tab is left as it is.
  EXPECT_EQ(Lines(hostile.out, "::warning::"),
            std::vector<std::string>{
                "::warning:: target not found: x\xEF\xBF\xBD]0;t%0Ay\xEF\xBF\xBD\tz"});
}

}  // namespace
}  // namespace korvel::testing
