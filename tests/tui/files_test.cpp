/*
 * Checks how the interactive mode picks its failures, names its two result files and writes them.
 * The tests fill a model by hand, call the writers directly and compare the files with the output
 * of the report functions, so no scan or server is involved. One shared set of sample results
 * feeds the JSON and Markdown tests. A successful write records its path in the model, and a
 * failed one must leave the earlier path alone.
 */
#include "tui/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "report/failures_json.h"
#include "report/markdown.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace korvel::tui {
namespace {

using korvel::testing::ReadFile;
using korvel::testing::TempDir;
using namespace std::chrono_literals;

// One pass and three failures of different shape: a status without an error, a bare error without
// a status, and an error with its operation and URL. The order matters, because the expected JSON
// lists the failures in this order.
std::vector<web::Result> SampleResults() {
  web::Result passed;
  passed.URL = "https://ok.test/";
  passed.OK = true;
  passed.Status = 200;
  passed.Method = "GET";
  passed.Sources = std::vector<std::string>{"a.md|1|1"};

  web::Result notFound;
  notFound.URL = "https://a.test/?q=<x>&y";
  notFound.Status = 404;
  notFound.Method = "GET";
  notFound.ContentType = "text/html";
  notFound.Sources = std::vector<std::string>{"docs/a.md|3|9", "b.md|1|1"};

  // Sources stays unset here and becomes null in the JSON, while the empty list of the next
  // failure becomes [].
  web::Result noHost;
  noHost.URL = "https://nohost.test/";
  // With operation and URL empty, the error is written as a plain string; with both set, as below,
  // it becomes an object.
  noHost.Err = web::UrlError{"", "", "host not found", false};
  noHost.ErrMsg = "host not found";
  noHost.Method = "GET";

  web::Result reset;
  reset.URL = "https://c.test/";
  reset.OK = true;  // an error value makes it a failure all the same
  reset.Err = web::UrlError{"Get", "https://c.test/", "connection reset by peer", false};
  reset.ErrMsg = reset.Err->Text();
  reset.Depth = 1;
  reset.CacheHit = true;
  reset.Method = "GET";
  reset.Sources = std::vector<std::string>{};
  return {passed, notFound, noHost, reset};
}

TEST(ResultFiles, JsonDocumentByteForByte) {
  EXPECT_EQ(report::RunFailuresJson({}), "null\n");

  model m;
  m.allResults = SampleResults();
  const auto failures = FailuresOf(m);
  // Three of the four samples are failures; the one marked OK that carries an error is among them.
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(report::RunFailuresJson(failures), R"([
  {
    "URL": "https://a.test/?q=\u003cx\u003e\u0026y",
    "OK": false,
    "Status": 404,
    "Err": null,
    "ErrMsg": "",
    "Depth": 0,
    "CacheHit": false,
    "Method": "GET",
    "ContentType": "text/html",
    "Sources": [
      "docs/a.md|3|9",
      "b.md|1|1"
    ]
  },
  {
    "URL": "https://nohost.test/",
    "OK": false,
    "Status": 0,
    "Err": "host not found",
    "ErrMsg": "host not found",
    "Depth": 0,
    "CacheHit": false,
    "Method": "GET",
    "ContentType": "",
    "Sources": null
  },
  {
    "URL": "https://c.test/",
    "OK": true,
    "Status": 0,
    "Err": {
      "Op": "Get",
      "URL": "https://c.test/",
      "Err": "connection reset by peer"
    },
    "ErrMsg": "Get \"https://c.test/\": connection reset by peer",
    "Depth": 1,
    "CacheHit": true,
    "Method": "GET",
    "ContentType": "",
    "Sources": []
  }
]
)");
}

// The name comes from the last path component, lower-cased, with spaces and non-ASCII characters
// replaced by underscores and runs of underscores collapsed: "x/My Repo" gives "my_repo.json".
// Lower-casing comes first, so the Kelvin sign U+212A turns into a plain k instead of an
// underscore. Blank roots, "." and "/" fall back to "results.json".
TEST(ResultFiles, JsonNameFromTheRoot) {
  const std::pair<const char*, const char*> roots[] = {
      {".", "results.json"},          {"", "results.json"},
      {"/", "results.json"},          {"  ", "results.json"},
      {"docs/", "docs.json"},         {"x/My Repo", "my_repo.json"},
      {"a__b", "a_b.json"},           {"README.md", "readme.md.json"},
      {"a - b.c", "a_-_b.c.json"},    {"Ünï", "_n_.json"},
      {"\u212Aelvin", "kelvin.json"}, {"./Docs Site/", "docs_site.json"},
  };
  for (const auto& [root, want] : roots) {
    model m;
    m.rootPath = root;
    EXPECT_EQ(JsonFilePath(m), want) << root;
  }
  model m;
  m.rootPath = "docs";
  // A blank output name counts as not given, but a name with other text is used as it stands,
  // leading space included.
  m.jsonOut = " \t";
  EXPECT_EQ(JsonFilePath(m), "docs.json");
  m.jsonOut = " out.json";
  EXPECT_EQ(JsonFilePath(m), " out.json");
}

TEST(ResultFiles, JsonFileIsCreatedOrTruncatedForAll) {
  TempDir dir;
  const auto path = dir.Path() / "out.json";
  // With no umask bits the file shows the mode it was created with. The mask belongs to the whole
  // process, so it is put back right after the write.
  const mode_t saved = ::umask(0);
  model m;
  m.jsonOut = path.string();
  writeJSON(m);
  ::umask(saved);
  EXPECT_EQ(m.jsonPath, path.string());
  EXPECT_EQ(ReadFile(path), "null\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);

  // The filler is longer than the new document, so any bytes left by a missing truncation would
  // make the comparison fail.
  std::ofstream(path) << std::string(4096, 'x');
  m.allResults = SampleResults();
  writeJSON(m);
  EXPECT_EQ(ReadFile(path), report::RunFailuresJson(FailuresOf(m)));

  // A file that cannot be created leaves the last path shown.
  m.jsonOut = (dir.Path() / "missing" / "out.json").string();
  // The parent directory does not exist, and the writer does not create it.
  writeJSON(m);
  EXPECT_EQ(m.jsonPath, path.string());
}

TEST(ResultFiles, MarkdownReportOfTheRun) {
  TempDir dir;
  model m;
  m.rootPath = "docs";
  m.repoBlobBase = "https://blob.test/tree/";
  m.mdOut = (dir.Path() / "report.md").string();
  // Fixed times keep the rendered report the same on every run.
  m.started = Clock::time_point{} + 1000h;
  m.finishedAt = m.started + 2500ms;
  m.processed = 5;
  m.ok = 1;
  m.fail = 3;
  m.peakRPS = 4;
  m.lowRPS = -1;
  m.filesScanned = 7;
  m.allResults = SampleResults();
  writeMarkdown(m);
  EXPECT_EQ(m.mdPath, m.mdOut);

  report::Summary want;
  want.RootPath = "docs";
  want.StartedAt = m.started;
  want.FinishedAt = m.finishedAt;
  want.Processed = 5;
  want.OK = 1;
  want.Fail = 3;
  // Derived from the model: 5 processed in 2.5 seconds gives 2 per second.
  want.AvgRPS = 2;
  want.PeakRPS = 4;
  want.LowRPS = -1;
  want.FilesScanned = 0;  // the report of the interactive mode has no files line
  want.RepoBlobBaseURL = "https://blob.test/tree/";
  // Both sides use the same renderer, so this checks which model values reach the summary, not the
  // report's layout.
  EXPECT_EQ(ReadFile(m.mdOut), report::RenderMarkdown(FailuresOf(m), want));

  // A report that cannot be written leaves the last path shown.
  const std::string written = m.mdPath;
  m.mdOut = (dir.Path() / "missing" / "report.md").string();
  writeMarkdown(m);
  EXPECT_EQ(m.mdPath, written);
}

TEST(ResultFiles, DefaultNamesInTheWorkingDirectory) {
  TempDir dir;
  // Declared after the directory, so the old working directory is restored before the temporary
  // one is removed.
  korvel::testing::ScopedCwd cwd(dir.Path());
  model m;
  m.rootPath = ".";
  writeJSON(m);
  writeMarkdown(m);
  EXPECT_EQ(m.jsonPath, "results.json");
  EXPECT_EQ(m.mdPath, "results.md");
  // The model holds relative names; reading through the absolute path shows that the files landed
  // in the working directory.
  EXPECT_EQ(ReadFile(dir.Path() / "results.json"), "null\n");
  EXPECT_NE(ReadFile(dir.Path() / "results.md").find("No issues found."), std::string::npos);
}

}  // namespace
}  // namespace korvel::tui
