#include "report/result_names.h"

#include <gtest/gtest.h>

namespace korvel::report {
namespace {

TEST(DefaultReportName, FromTheRootsLastElement) {
  const struct {
    const char* root;
    const char* want;
  } cases[] = {
      {"./Docs Site/", "docs_site.md"},
      {"docs", "docs.md"},
      {"", "results.md"},
      {"   ", "results.md"},
      {".", "results.md"},
      {"/", "results.md"},
      {"///", "results.md"},
      {"a/ /", "results.md"},
      {"src/My-Lib_v1.2", "my-lib_v1.2.md"},
      {"a  b", "a__b.md"},  // one "_" per character, not per run
      {"\xC3\x9C"
       "ber",
       "_ber.md"},  // Ü is one character
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin.md"},  // the Kelvin sign lower-cases to k
      {"x\xff"
       "y",
       "x_y.md"},  // an invalid byte is one character
      {"README.md", "readme.md.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultReportName(c.root), c.want) << c.root;
}

// The two rules side by side: they agree on a plain name and part on "_" and on runs.
TEST(DefaultJsonName, DiffersFromTheReportNameInUnderscoresAndRuns) {
  const struct {
    const char* root;
    const char* report;
    const char* json;
  } cases[] = {
      {"docs/", "docs.md", "docs.json"},
      {".", "results.md", "results.json"},
      {"a__b", "a__b.md", "a_b.json"},
      {"My  Repo", "my__repo.md", "my_repo.json"},
      {"\u00dcber", "_ber.md", "_ber.json"},
      {"x\xff\xfey", "x__y.md", "x_y.json"},
      {"\u212Aelvin-1.2", "kelvin-1.2.md", "kelvin-1.2.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultReportName(c.root), c.report) << c.root;
    EXPECT_EQ(DefaultJsonName(c.root), c.json) << c.root;
  }
}

}  // namespace
}  // namespace korvel::report
