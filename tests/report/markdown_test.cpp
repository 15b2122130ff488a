/*
 * Pins the Markdown report byte for byte: the summary block, the failures grouped by URL, and the
 * file that holds them. Most tests build results with Failure(), render them with RenderMarkdown()
 * and compare either the entries cut out by Entries() or a single summary line. Much of the input
 * is hostile to Markdown or HTML, since URLs, messages and paths come from outside the report. The
 * WriteMarkdown tests take RenderMarkdown's text as given and check only the path, the replacement
 * of old content, the file mode and the errors.
 */
#include "report/markdown.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "support/read_file.h"
#include "support/temp_dir.h"

namespace korvel::report {
namespace {

using korvel::testing::ReadFile;
using namespace std::chrono_literals;

// Sources is set even when the given list is empty; a test that wants it unset has to reset it
// afterwards. References have the form "path|line|column".
web::Result Failure(std::string url, std::int64_t status, std::string errMsg,
                    std::vector<std::string> sources) {
  web::Result r;
  r.URL = std::move(url);
  r.Status = status;
  r.Method = "GET";
  r.ErrMsg = std::move(errMsg);
  r.Sources = std::move(sources);
  return r;
}

// 2025-01-15 18:00:00 UTC.
std::chrono::system_clock::time_point Jan15() {
  // 18:00 UTC is 12:00 in Chicago in winter (UTC-6), the time that kSummaryBlock shows.
  return std::chrono::sys_days{std::chrono::year{2025} / 1 / 15} + 18h;
}

Summary WorkedExampleSummary() {
  Summary s;
  s.RootPath = "docs";
  s.StartedAt = Jan15();
  // 12.3456 s, chosen so that cutting to milliseconds (12.345s) and rounding (12.346s) give
  // different texts.
  s.FinishedAt = s.StartedAt + 12345600us;
  s.Processed = 12;
  s.OK = 10;
  s.Fail = 2;
  s.FilesScanned = 5;
  return s;
}

std::vector<web::Result> WorkedExampleFailures() {
  // The first failure's references are given in reverse order, so the expected report shows that
  // they are sorted. The space in "b c.md" shows that the link target is percent-encoded while the
  // shown path is not.
  return {Failure("https://u1.example/", 404, "", {"docs/b c.md|7|1", "docs/a.md|12|5"}),
          Failure("https://u2.example/", 503, "connection refused", {"docs/a.md|3|9"})};
}

// The text for WorkedExampleSummary(), up to and including the blank line before the failures or
// the all-clear line. It must change together with that function.
const char* const kSummaryBlock =
    "## Korvel Test Report\n"
    "\n"
    "Last Run: 2025-01-15 12:00:00 CST (Duration: 12.345s)\n"
    "\n"
    "- **Pass**: 10\n"
    "- **Fail**: 2\n"
    "- **Total**: 12\n"
    "- **Files Scanned**: 5\n"
    "- **Root**: docs\n"
    "\n";

TEST(RenderMarkdown, WorkedExample) {
  EXPECT_EQ(RenderMarkdown(WorkedExampleFailures(), WorkedExampleSummary()),
            std::string(kSummaryBlock) +
                "### Failures by URL\n"
                "\n"
                "- 404 GET `https://u1.example/` \u2014 \n"
                "  - [docs/a.md](docs/a.md#L12)\n"
                "  - [docs/b c.md](docs/b%20c.md#L7)\n"
                "- 503 GET `https://u2.example/` \u2014 connection refused\n"
                "  - [docs/a.md](docs/a.md#L3)\n");
}

// The counts come from the summary and not from the list of results: the block still says two
// failures although none is passed in.
TEST(RenderMarkdown, NoFailures) {
  EXPECT_EQ(RenderMarkdown({}, WorkedExampleSummary()),
            std::string(kSummaryBlock) + "No issues found. \u2705\n");
}

// The entry lines of a report, without the summary block.
std::string Entries(const std::vector<web::Result>& results, const Summary& s = {}) {
  // Without the heading the whole document comes back, so a failed comparison prints what was
  // rendered.
  const std::string doc = RenderMarkdown(results, s);
  const std::string heading = "### Failures by URL\n\n";
  const auto at = doc.find(heading);
  return at == std::string::npos ? doc : doc.substr(at + heading.size());
}

// Entries are sorted by URL, and a status of 0 is left out of the entry line. The five references
// of b.example shrink to three distinct ones, sorted as text, which puts "a.md|10|1" before
// "a.md|9|1".
TEST(RenderMarkdown, GroupsByURLWithTheFirstResultsStatusAndAllSources) {
  const std::vector<web::Result> results = {
      Failure("https://b.example/", 500, "first", {"x.md|1|1", "x.md|1|1"}),
      Failure("https://a.example/", 0, "host not found", {}),
      Failure("https://b.example/", 404, "second", {"a.md|9|1", "x.md|1|1", "a.md|10|1"}),
  };
  EXPECT_EQ(Entries(results),
            "- GET `https://a.example/` \u2014 host not found\n"
            "- 500 GET `https://b.example/` \u2014 first\n"
            "  - [a.md](a.md#L10)\n"
            "  - [a.md](a.md#L9)\n"
            "  - [x.md](x.md#L1)\n");
}

// Duplicates are dropped by the whole reference and not by the printed line: "|12|5" and "|12|9"
// differ in column only, so the same line appears twice. A missing or blank line number gives a
// link without "#L". Parentheses are encoded in the target, where a bare one could end the link.
TEST(RenderMarkdown, FileLinesFromOddReferences) {
  web::Result r = Failure("https://a.example/", 404, "",
                          {
                              "docs/a.md",          // no "|"
                              "docs/a.md| |4",      // blank line
                              "docs/a.md|12|5",     //
                              "docs/a.md|12|9",     // same line
                              "docs/x(1) y.md|3|1"  //
                          });
  r.OK = true;  // listed all the same
  EXPECT_EQ(Entries({r}),
            "- 404 GET `https://a.example/` \u2014 \n"
            "  - [docs/a.md](docs/a.md)\n"
            "  - [docs/a.md](docs/a.md)\n"
            "  - [docs/a.md](docs/a.md#L12)\n"
            "  - [docs/a.md](docs/a.md#L12)\n"
            "  - [docs/x(1) y.md](docs/x%281%29%20y.md#L3)\n");
}

// Unset sources render just like the empty list of a.example in the grouping test above.
TEST(RenderMarkdown, ResultWithoutSourcesHasNoFileLines) {
  web::Result r = Failure("https://a.example/", 404, "", {});
  r.Sources.reset();
  EXPECT_EQ(Entries({r}), "- 404 GET `https://a.example/` \u2014 \n");
}

// Trailing slashes of the base are dropped before one is added, whether there were none, one or
// three. A blank base counts as no base and leaves the link relative.
TEST(RenderMarkdown, BlobBaseJoinsWithExactlyOneSlash) {
  const std::vector<web::Result> results = {
      Failure("https://a.example/", 404, "", {"docs/a.md|3|9"})};
  const struct {
    const char* base;
    const char* line;
  } cases[] = {
      {"https://h.example/o/r/blob/main",
       "  - [docs/a.md](https://h.example/o/r/blob/main/docs/a.md#L3)\n"},
      {"https://h.example/o/r/blob/main///",
       "  - [docs/a.md](https://h.example/o/r/blob/main/docs/a.md#L3)\n"},
      {"   ", "  - [docs/a.md](docs/a.md#L3)\n"},
      {" B/", "  - [docs/a.md]( B/docs/a.md#L3)\n"},  // white space is kept when not blank
  };
  for (const auto& c : cases) {
    Summary s;
    s.RepoBlobBaseURL = c.base;
    EXPECT_EQ(Entries(results, s), std::string("- 404 GET `https://a.example/` \u2014 \n") + c.line)
        << c.base;
  }
}

// The link target follows other rules than the shown text: the base goes in as given, with its "&"
// bare, and the path is percent-encoded, so "<" is %3C there but &lt; in the label. Emphasis marks
// such as "*" and "_" are left alone.
TEST(RenderMarkdown, EscapesHtmlInRootMethodUrlMessageAndShownPathOnly) {
  web::Result r =
      Failure("https://a.example/?q=\"x\"&y='z'<", 404, "bad <tag> & *more*_", {"d/<a>&'.md|1|1"});
  r.Method = "G<T";
  Summary s;
  s.RootPath = "<root> & [x]";
  s.RepoBlobBaseURL = "https://h.example/?a&b";
  const std::string doc = RenderMarkdown({r}, s);
  EXPECT_NE(doc.find("- **Root**: &lt;root&gt; &amp; [x]\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("- 404 G&lt;T `https://a.example/?q=&#34;x&#34;&amp;y=&#39;z&#39;&lt;` "
                     "\u2014 bad &lt;tag&gt; &amp; *more*_\n"
                     "  - [d/&lt;a&gt;&amp;&#39;.md](https://h.example/?a&b/d/%3Ca%3E&'.md#L1)\n"),
            std::string::npos)
      << doc;
}

TEST(RenderMarkdown, NoControlCharacterReachesTheDocument) {
  for (int c = 0; c < 0x80; ++c) {
    // Leaves 0x00 to 0x1F and 0x7F, the ASCII control characters.
    if (c >= 0x20 && c != 0x7F) continue;
    const std::string ch(1, static_cast<char>(c));
    // With c = 10 the message holds a line feed followed by "- 404 GET forged", which would read
    // as an entry of its own if the line feed got through.
    web::Result r =
        Failure("https://a.example/", 404, "x" + ch + "- 404 GET forged", {"p" + ch + ".md|1|1"});
    r.Method = "G" + ch;
    Summary s;
    s.RootPath = "r" + ch;
    const std::string doc = RenderMarkdown({r}, s);
    // Tab alone is kept in shown text. In the link target each of these characters, tab included,
    // is percent-encoded: 10 gives "p%0A.md".
    const std::string shown = c == '\t' ? ch : "\uFFFD";
    EXPECT_NE(doc.find("- **Root**: r" + shown + "\n"), std::string::npos) << c;
    EXPECT_EQ(Entries({r}, s), fmt::format("- 404 G{0} `https://a.example/` \u2014 x{0}- 404 GET "
                                           "forged\n  - [p{0}.md](p%{1:02X}.md#L1)\n",
                                           shown, c))
        << c;
  }
}

// Square brackets in labels and messages get a backslash, and so does a backslash itself;
// otherwise one at the end of a label would escape the closing bracket. Link targets keep brackets
// and backslashes but encode parentheses, spaces and angle brackets.
TEST(RenderMarkdown, OutsideTextFormsNoLinkOrImage) {
  const struct {
    const char* ref;
    const char* message;
    const char* want;  // the entry after "- 404 GET `https://a.example/` — "
  } cases[] = {
      {"a](http://x)[b|1|1", "", "\n  - [a\\](http://x)\\[b](a]%28http://x%29[b#L1)\n"},
      {"a.md|1|1", "see ![i](http://x/i.png) and [l](http://x)",
       "see !\\[i\\](http://x/i.png) and \\[l\\](http://x)\n  - [a.md](a.md#L1)\n"},
      {"back\\slash].md|2|1", "ends in \\",
       "ends in \\\\\n  - [back\\\\slash\\].md](back\\slash].md#L2)\n"},
      // A "|" in the path puts outside text in the line part, which is part of the target.
      {"a|1 (x) <y>|1", "", "\n  - [a](a#L1%20%28x%29%20%3Cy%3E)\n"},
      {"t\tab.md|3|1", "", "\n  - [t\tab.md](t%09ab.md#L3)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Entries({Failure("https://a.example/", 404, c.message, {c.ref})}),
              std::string("- 404 GET `https://a.example/` \u2014 ") + c.want)
        << c.ref;
  }
}

// A backtick in a URL cannot end its code span: the fence is longer than any run inside.
TEST(RenderMarkdown, BackticksInAURLStayInsideItsCodeSpan) {
  // A run of one backtick needs a fence of two, and a run of two needs three. The space inside
  // each fence is part of the expected text; Markdown strips one from both ends when it shows the
  // span.
  const struct {
    const char* url;
    const char* span;
  } cases[] = {
      {"https://a.example/x`[l](http://x)`y", "`` https://a.example/x`[l](http://x)`y ``"},
      {"https://a.example/``z", "``` https://a.example/``z ```"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Entries({Failure(c.url, 404, "", {})}), fmt::format("- 404 GET {} \u2014 \n", c.span))
        << c.url;
  }
}

// The root is trimmed only to decide whether the line appears. When it does, the root is printed
// untrimmed, hence the two spaces before "docs/" below.
TEST(RenderMarkdown, RootLineOnlyForARealRoot) {
  for (const char* root : {"", "   ", ".", " . ", "/"}) {
    Summary s;
    s.RootPath = root;
    EXPECT_EQ(RenderMarkdown({}, s).find("**Root**"), std::string::npos) << '"' << root << '"';
  }
  Summary s;
  s.RootPath = " docs/ ";
  EXPECT_NE(RenderMarkdown({}, s).find("- **Root**:  docs/ \n"), std::string::npos);
}

TEST(RenderMarkdown, FilesScannedOnlyWhenPositive) {
  for (std::int64_t n : {0, -1}) {
    Summary s;
    s.FilesScanned = n;
    EXPECT_EQ(RenderMarkdown({}, s).find("Files Scanned"), std::string::npos);
  }
}

// Negative zero equals zero and brings no line, while NaN differs from zero and does. 1.25 is
// exact in binary and prints as 1.2, since the tie goes to the even digit.
TEST(RenderMarkdown, RatesLineWhenAnyRateDiffersFromZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double avg, peak, low;
    const char* line;  // nullptr: no Rates line
  } cases[] = {
      {0, 0, 0, nullptr},
      {-0.0, 0, 0, nullptr},
      {0, 0, -1, "- **Rates**: avg 0.0/s  \u2022  peak 0.0/s  \u2022  low -1.0/s\n"},
      {12.34, 20, 1.25, "- **Rates**: avg 12.3/s  \u2022  peak 20.0/s  \u2022  low 1.2/s\n"},
      {nan, 0, 0, "- **Rates**: avg NaN/s  \u2022  peak 0.0/s  \u2022  low 0.0/s\n"},
      {0, inf, -inf, "- **Rates**: avg 0.0/s  \u2022  peak +Inf/s  \u2022  low -Inf/s\n"},
  };
  for (const auto& c : cases) {
    Summary s;
    s.AvgRPS = c.avg;
    s.PeakRPS = c.peak;
    s.LowRPS = c.low;
    const std::string doc = RenderMarkdown({}, s);
    if (c.line == nullptr) {
      EXPECT_EQ(doc.find("Rates"), std::string::npos) << doc;
    } else {
      // With no files scanned and no root, the rates come directly after the total and end the
      // list, so the match includes the blank line that follows.
      EXPECT_NE(doc.find(std::string("- **Total**: 0\n") + c.line + "\n"), std::string::npos)
          << doc;
    }
  }
}

// A finish before the start counts as 0s, and 999.9 ms is cut to 999ms instead of rounding up to a
// second.
TEST(RenderMarkdown, DurationIsClampedAndTruncated) {
  Summary s;
  s.StartedAt = Jan15();
  s.FinishedAt = s.StartedAt - 3s;
  EXPECT_NE(RenderMarkdown({}, s).find("(Duration: 0s)\n"), std::string::npos);
  s.FinishedAt = s.StartedAt + 999900us;
  EXPECT_NE(RenderMarkdown({}, s).find("(Duration: 999ms)\n"), std::string::npos);
  // Time points far apart must not overflow.
  s.StartedAt = std::chrono::system_clock::time_point::min();
  // The true distance is about twice what a signed 64-bit count of nanoseconds holds. The expected
  // text is the largest such count, 2^63 - 1 ns or about 9223372036.854 s, so the difference has
  // to saturate.
  s.FinishedAt = std::chrono::system_clock::time_point::max();
  EXPECT_NE(RenderMarkdown({}, s).find("(Duration: 2562047h47m16.854s)\n"), std::string::npos);
}

// 18:30:05 UTC is 13:30:05 in Chicago in July (UTC-5). An unknown zone name falls back to a fixed
// UTC-6 that knows no daylight saving, so the same instant reads 12:30:05 CST.
TEST(FormatReportTime, ChicagoWithDaylightSavingAndTheFixedFallback) {
  const auto july = std::chrono::sys_days{std::chrono::year{2025} / 7 / 1} + 18h + 30min + 5s;
  EXPECT_EQ(FormatReportTime(Jan15()), "2025-01-15 12:00:00 CST");
  EXPECT_EQ(FormatReportTime(july), "2025-07-01 13:30:05 CDT");
  EXPECT_EQ(FormatReportTime(july, "No/Such_Zone"), "2025-07-01 12:30:05 CST");
}

// Runs each test in a fresh temporary working directory.
class WriteMarkdownTest : public ::testing::Test {
 protected:
  // Must stay declared before cwd_, which is built from its path. Members are destroyed in reverse
  // order, so cwd_ goes first and the directory after it.
  korvel::testing::TempDir dir_;
  korvel::testing::ScopedCwd cwd_{dir_.Path()};
};

TEST_F(WriteMarkdownTest, WritesTheGivenPathOrTheMadeUpName) {
  const auto results = WorkedExampleFailures();
  const Summary s = WorkedExampleSummary();
  const std::string want = RenderMarkdown(results, s);

  // An empty path makes the name from the summary's root: "docs" gives "docs.md". The path used is
  // also the return value, so the caller learns the made-up name.
  EXPECT_EQ(WriteMarkdown("", results, s).value(), "docs.md");
  EXPECT_EQ(ReadFile("docs.md"), want);

  EXPECT_EQ(WriteMarkdown("  out.md", results, s).value(), "  out.md");  // untrimmed
  EXPECT_EQ(ReadFile("  out.md"), want);

  // The temporary stream closes at the end of this statement, so the old content is on file before
  // the report replaces it. It is far longer than the report, so a write that did not truncate
  // would leave a tail of x.
  std::ofstream("old.md") << std::string(100000, 'x');
  EXPECT_EQ(WriteMarkdown("old.md", {}, s).value(), "old.md");
  EXPECT_EQ(ReadFile("old.md"), RenderMarkdown({}, s));  // replaced, nothing of it left
}

TEST_F(WriteMarkdownTest, CreatesWithMode666BeforeTheUmask) {
  // The umask belongs to the whole process, so the old one is put back after both files are made.
  // Under 022 a requested 0666 becomes 0644; under 0 the requested mode shows unchanged.
  const mode_t old = ::umask(022);
  ASSERT_TRUE(WriteMarkdown("a.md", {}, {}).has_value());
  ::umask(0);
  ASSERT_TRUE(WriteMarkdown("b.md", {}, {}).has_value());
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat("a.md", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat("b.md", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(WriteMarkdownTest, FailuresReturnTheSystemsError) {
  auto missing = WriteMarkdown("no/such/dir/r.md", {}, {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "open no/such/dir/r.md: No such file or directory");

  // Linux's /dev/full opens normally and fails each write for lack of space, which reaches the
  // error path after a successful open. The message names the step that failed, "open" or "write",
  // and the path.
  auto full = WriteMarkdown("/dev/full", WorkedExampleFailures(), {});
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().message, "write /dev/full: No space left on device");
}

}  // namespace
}  // namespace korvel::report
