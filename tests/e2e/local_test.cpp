/*
 * Runs korvel with --local on a small documentation tree and compares its exit code, output and
 * reports with exact expectations. WriteDocs lays out the tree, and Failures turns the JSON output
 * into sorted tuples that a test can compare whole. The expected lines and columns are positions
 * in the strings written here, so a change to that text shifts them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/process.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace korvel::testing {
namespace {

// A documentation tree after a file was renamed and a heading reworded.
void WriteDocs(TempDir& dir) {
  dir.Write("repo/README.md",
            "# Project\n"
            "[install](docs/install.md#building-from-source) [old](docs/setup.md)\n"
            "[usage](docs/install.md#usage) [again](docs/install.md#usage-1) "
            "[third](docs/install.md#usage-2) [fourth](docs/install.md#usage-3)\n"
            "![logo](img/logo.png) ![icon](img/icon.png) [dir](docs/) [up](../secret.md)\n"
            "[lines](docs/install.md#L2-L6) [beyond](docs/install.md#L8) [self](#project)\n"
            "[ref][r] [space](docs/my%20notes.md?plain=1#top) [mail](mailto:a@b.c) [abs](/docs/)\n"
            "<a href=\"docs/page.html#intro\">page</a> <a href=\"docs/page.html#gone\">x</a>\n"
            "```\n[in code](nothing.md)\n```\n"
            "`[in span](nothing.md)`\n"
            "\n[r]: docs/reference.md\n");
  // Three equal headings answer to #usage, #usage-1 and #usage-2, which leaves #usage-3 without a
  // target. The file has six lines, so #L2-L6 just fits and #L8 does not.
  dir.Write("repo/docs/install.md",
            "# Install\n## Build from source\n## Usage\n## Usage\n## Usage\n<a id=\"top\"></a>\n");
  // Reached as docs/my%20notes.md?plain=1#top: %20 is the space, the query is not part of the file
  // name, and a name attribute counts as an anchor.
  dir.Write("repo/docs/my notes.md", "<a name=\"top\"></a>\n");
  dir.Write("repo/docs/page.html", "<h1 id=\"intro\">x</h1><a href=\"../README.md#project\">y</a>");
  dir.Write("repo/img/icon.png", "png");
  // Exists, but above repo, so the link to it fails for leaving the tree and not for want of a
  // file.
  dir.Write("secret.md", "outside\n");
}

using Failure = std::tuple<std::string, std::string, std::vector<std::string>>;

std::vector<Failure> Failures(const std::filesystem::path& json) {
  std::vector<Failure> out;
  for (const auto& r : nlohmann::json::parse(ReadFile(json))) {
    EXPECT_EQ(r["status"], 0);
    out.emplace_back(r["url"], r["error"], r["sources"]);
  }
  // Expected lists must be in byte order too: docs/install.md#L8 precedes
  // docs/install.md#building-from-source because 'L' sorts before 'b'.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Local, BrokenFilesHeadingsAndLinesFailLikeUrlsEverywhere) {
  TempDir dir;
  WriteDocs(dir);
  const ProcessResult r = RunKorvel(
      {"check", "--local", "repo", "--json-out", "out.json", "--md-out", "report.md", "--annotate"},
      dir.Path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(r.out.ends_with("Checked 18 URLs: 10 OK, 8 failed\n")) << r.out;
  EXPECT_EQ(r.err, "Error: 8 links failed\n");
  // A source is path|line|column, with the column at the link's target, counted from 1. For
  // docs/setup.md, the first link and a space take 48 characters and "[old](" six more, which
  // gives 55.
  const std::vector<Failure> expected = {
      {"../secret.md", "outside the tree: secret.md", {"repo/README.md|4|63"}},
      {"docs/install.md#L8", "no line L8 in repo/docs/install.md", {"repo/README.md|5|41"}},
      {"docs/install.md#building-from-source",
       "no heading building-from-source in repo/docs/install.md",
       {"repo/README.md|2|11"}},
      {"docs/install.md#usage-3",
       "no heading usage-3 in repo/docs/install.md",
       {"repo/README.md|3|107"}},
      {"docs/page.html#gone", "no heading gone in repo/docs/page.html", {"repo/README.md|7|50"}},
      {"docs/reference.md", "file not found: repo/docs/reference.md", {"repo/README.md|13|6"}},
      {"docs/setup.md", "file not found: repo/docs/setup.md", {"repo/README.md|2|55"}},
      {"img/logo.png", "file not found: repo/img/logo.png", {"repo/README.md|4|9"}},
  };
  EXPECT_EQ(Failures(dir.Path() / "out.json"), expected);
  EXPECT_NE(r.out.find("::error file=repo/README.md,line=2,col=55,title=Broken link::"
                       "docs/setup.md: file not found: repo/docs/setup.md\n"),
            std::string::npos)
      << r.out;
  const std::string report = ReadFile(dir.Path() / "report.md");
  EXPECT_NE(report.find("\n- `docs/setup.md` — file not found: repo/docs/setup.md\n"
                        "  - [repo/README.md](repo/README.md#L2)\n"),
            std::string::npos)
      << report;
}

TEST(Local, RootDirGivesSlashPathsAMeaningAndTheDefaultChecksNoLocalLink) {
  TempDir dir;
  WriteDocs(dir);
  // Without --local the relative links are not even counted, so the broken ones cannot fail the
  // run.
  const ProcessResult plain = RunKorvel({"check", "repo"}, dir.Path());
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out, "No URLs found.\n");

  dir.Write("repo/guide/a.md", "[root](/docs/install.md#usage) [gone](/docs/nothing.md)\n");
  // Only repo/guide is scanned, hence 2 URLs, while /docs/... is looked up below repo.
  const ProcessResult rooted =
      RunKorvel({"check", "--local", "--root-dir", "repo", "repo/guide", "--json-out", "out.json"},
                dir.Path());
  EXPECT_EQ(rooted.exitCode, 1) << rooted.err;
  EXPECT_TRUE(rooted.out.ends_with("Checked 2 URLs: 1 OK, 1 failed\n")) << rooted.out;
  EXPECT_EQ(
      Failures(dir.Path() / "out.json"),
      (std::vector<Failure>{
          {"/docs/nothing.md", "file not found: repo/docs/nothing.md", {"repo/guide/a.md|1|39"}}}));
}

}  // namespace
}  // namespace korvel::testing
