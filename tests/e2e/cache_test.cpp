/*
 * Runs korvel as a process against a local HTTP server and looks at its output, the cache file it
 * leaves and the number of requests the server saw for each path. The request counts matter most,
 * because the summary line reads the same whether a pass came from the cache or from the network.
 * Some tests let a run create the cache; others write one by hand, as the line from Header
 * followed by tab-separated lines of time, status and URL.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/version.h"
#include "e2e/local_server.h"
#include "e2e/process.h"
#include "e2e/usage.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

// The result cache end to end: passes are not requested again while they are fresh, failures
// always are, and a cache that cannot be used is a warning and a full check.
namespace korvel::testing {
namespace {

// The first line carries the program's version, and a cache with another version there is refused.
// Taking it from cmd::kVersion keeps the handwritten caches valid when the version changes.
std::string Header() {
  return fmt::format("korvel result cache 1 {}\n", cmd::kVersion);
}

TEST(Cache, ASecondRunAsksOnlyForTheFailuresAndFindsWhatTheFirstFound) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  dir.Write("a.md", server.URL("/ok/a") + "\n" + server.URL("/ok/b") + "\n" +
                        server.URL("/missing/c") + "\n");
  // The JSON file is written outside the tree, where the next run would read it as a source;
  // the cache file is no source.
  const TempDir out;
  // Both runs get the same arguments, so the cache file is the only thing that can make the second
  // one behave differently. Its relative name resolves in the directory the process runs in.
  const std::vector<std::string> args{"check", "--cache", "links.cache", "--json-out",
                                      out / "f.json"};

  const ProcessResult first = RunKorvel(args, dir.Path());
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_TRUE(first.out.starts_with(
      "::warning:: Result cache links.cache not used (does not exist): every URL is checked\n"))
      << first.out;
  EXPECT_EQ(LastLine(first.out), "Checked 3 URLs: 2 OK, 1 failed");
  const std::string firstJson = ReadFile(out / "f.json");
  const std::string cached = ReadFile(dir / "links.cache");
  EXPECT_TRUE(cached.starts_with(Header())) << cached;
  // The tab before the status and the line break after the URL pin down the whole entry except its
  // time, which differs from run to run.
  EXPECT_NE(cached.find("\t200\t" + server.URL("/ok/a") + "\n"), std::string::npos) << cached;
  EXPECT_NE(cached.find("\t200\t" + server.URL("/ok/b") + "\n"), std::string::npos) << cached;
  // A failure is not stored, which is why the next run has to ask for it again.
  EXPECT_EQ(cached.find("/missing/c"), std::string::npos) << cached;

  const ProcessResult second = RunKorvel(args, dir.Path());
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.out.find("::warning::"), std::string::npos) << second.out;
  EXPECT_EQ(LastLine(second.out), "Checked 3 URLs: 2 OK, 1 failed");
  EXPECT_EQ(ReadFile(out / "f.json"), firstJson);
  // The server counts over both runs: 1 means that only the first run asked, 2 that both did.
  EXPECT_EQ(server.Count("/ok/a"), 1);
  EXPECT_EQ(server.Count("/ok/b"), 1);
  EXPECT_EQ(server.Count("/missing/c"), 2);
  // The passes keep the time they were checked at.
  EXPECT_EQ(ReadFile(dir / "links.cache"), cached);
}

TEST(Cache, OldPassesAndPassesThePolicyRefusesAreCheckedAgain) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  dir.Write("a.md", server.URL("/ok/old") + "\n" + server.URL("/ok/new") + "\n" +
                        server.URL("/ok/forbidden") + "\n");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // With no flags, an hour-old pass is still fresh and the stored 403 counts as OK. With "30m",
  // 3600 seconds exceed 1800, so the old entry is requested again, while 60 do not. With "1d" both
  // ages are fresh, but 200..299 does not cover 403, so that URL alone is requested.
  const struct {
    std::vector<std::string> flags;
    int oldRequests, newRequests, forbiddenRequests;
  } cases[] = {
      {{}, 0, 0, 0},
      {{"--cache-max-age", "30m"}, 1, 0, 0},
      {{"--cache-max-age=1d", "--accept", "200..299"}, 0, 0, 1},
  };
  // The server's counts keep growing across the cases. These hold the totals after the previous
  // run, so that each difference belongs to one run.
  int seenOld = 0;
  int seenNew = 0;
  int seenForbidden = 0;
  // The cache is written anew for each case, because a run saves its own cache over it.
  for (const auto& c : cases) {
    // An hour old, a minute old, and a minute-old 403.
    dir.Write("c", Header() + fmt::format("{}\t200\t{}\n{}\t200\t{}\n{}\t403\t{}\n", now - 3600,
                                          server.URL("/ok/old"), now - 60, server.URL("/ok/new"),
                                          now - 60, server.URL("/ok/forbidden")));
    std::vector<std::string> args{"check", "--cache", "c"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ProcessResult r = RunKorvel(args, dir.Path());
    const std::string label = fmt::format("{}", fmt::join(c.flags, " "));
    EXPECT_EQ(r.exitCode, 0) << label << r.err;
    EXPECT_EQ(LastLine(r.out), "Checked 3 URLs: 3 OK, 0 failed") << label;
    EXPECT_EQ(server.Count("/ok/old") - seenOld, c.oldRequests) << label;
    EXPECT_EQ(server.Count("/ok/new") - seenNew, c.newRequests) << label;
    EXPECT_EQ(server.Count("/ok/forbidden") - seenForbidden, c.forbiddenRequests) << label;
    seenOld = server.Count("/ok/old");
    seenNew = server.Count("/ok/new");
    seenForbidden = server.Count("/ok/forbidden");
  }
}

TEST(Cache, ACacheThatCannotBeUsedIsAWarningAndEverythingIsChecked) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  dir.Write("a.md", server.URL("/ok/a") + "\n" + server.URL("/missing/b") + "\n");
  const std::string entry = fmt::format("1\t200\t{}\n", server.URL("/ok/a"));
  const struct {
    std::string content;
    std::string reason;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n", "not a result cache"},
      {"korvel result cache 1 0.0.0-other\n" + entry, "written by another version"},
      {Header() + "17\t200", "line 2 is cut off"},
      {Header() + entry + "x\t200\thttps://a.test/\n", "line 3 does not read"},
  };
  int requests = 0;
  for (const auto& c : cases) {
    dir.Write("c", c.content);
    const ProcessResult r = RunKorvel({"check", "--cache", "c"}, dir.Path());
    EXPECT_EQ(r.exitCode, 1) << c.reason;
    EXPECT_TRUE(r.out.starts_with(
        fmt::format("::warning:: Result cache c not used ({}): every URL is checked\n", c.reason)))
        << r.out;
    EXPECT_EQ(LastLine(r.out), "Checked 2 URLs: 1 OK, 1 failed") << c.reason;
    // Each case must add exactly one request, since a refused cache spares none.
    EXPECT_EQ(server.Count("/ok/a"), ++requests) << c.reason;
    // Replaced by a cache of this run.
    EXPECT_TRUE(ReadFile(dir / "c").starts_with(Header())) << c.reason;
  }

  // A cache that cannot be read or written: both are warnings, the run is what it would be.
  std::filesystem::create_directory(dir / "d");
  // A directory under the cache's name makes both the reading at the start and the saving at the
  // end fail. The exit status of 1 still comes from the failed link.
  const ProcessResult r = RunKorvel({"check", "--cache", "d"}, dir.Path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.out.starts_with(
      "::warning:: Result cache d not used (cannot be read): every URL is checked\n"))
      << r.out;
  EXPECT_NE(r.out.find("::warning:: Result cache not saved: "), std::string::npos) << r.out;
  EXPECT_EQ(LastLine(r.out), "Checked 2 URLs: 1 OK, 1 failed");
  // The three entries are a.md, c and d, so the save that failed left no extra file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 3);
}

TEST(Cache, ABadMaximumAgeOrACacheOnAnOutputFileIsAUsageError) {
  TempDir dir;
  // "out" and "./out" count as the same file although they are spelled differently. The message
  // names the output flag before --cache even when --cache was given first.
  const UsageCase cases[] = {
      {{"--cache-max-age", "3 days"},
       "invalid argument \"3 days\" for \"--cache-max-age\" flag: not a duration such as 30m, "
       "24h or 7d"},
      {{"--cache", "out", "--json-out", "./out"},
       "--json-out and --cache name the same file (out)"},
      {{"--md-out", "r.md", "--cache", "r.md"}, "--md-out and --cache name the same file (r.md)"},
  };
  ExpectUsageErrors(cases, dir.Path());
}

}  // namespace
}  // namespace korvel::testing
