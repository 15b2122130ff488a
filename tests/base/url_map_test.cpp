/*
 * Checks that references held as integers (path index, line, column) sort and count just as their
 * texts would. The expected order comes from Texts and a plain string sort, so those tests rest on
 * the wording that the first one pins down. References that differ as integers can share a text,
 * and then count once.
 */
#include "base/url_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korvel {
namespace {

TEST(UrlMap, TextIsPathLineAndColumnOrThePathAlone) {
  const UrlMap map{{"docs/a b.md", "top.md"}, {}};
  EXPECT_EQ(map.Text({0, 10, 2}), "docs/a b.md|10|2");
  EXPECT_EQ(map.Text({1, 4294967295u, 4294967295u}), "top.md|4294967295|4294967295");
  EXPECT_EQ(map.Text({1, 0, 0}), "top.md");
}

// Sorting on integers gives the byte order of the texts, with each text once: for names
// that begin one another, names holding "|" and bare paths among the references.
TEST(UrlMap, SortGivesTheByteOrderOfTheTexts) {
  // The separator "|" (0x7C) sorts after letters, digits and ".". So "a.md|1|1" comes before
  // "a|1|1", although "a" by itself comes before "a.md".
  const std::vector<std::vector<std::string>> pathSets = {
      {"a", "a.md", "a b", "B", "a/x", "a.md1", "a-", "b/a"},
      {"n", "n|-x", "n|1", "n|1|1", "m|"},
  };
  // Numeric order would be wrong for these: "a|10|1" comes before "a|1|1", because "0" is less
  // than "|".
  const std::uint32_t numbers[] = {1, 2, 9, 10, 11, 19, 99, 100, 101, 1000};
  for (const std::vector<std::string>& paths : pathSets) {
    for (const bool withBare : {false, true}) {
      UrlMap map{paths, {}};
      SourceRefs& refs = map.urls["u"];
      // A fixed start and wrapping unsigned arithmetic draw the same references on every run.
      std::uint32_t seed = 7;
      for (int i = 0; i < 400; ++i) {
        seed = seed * 1103515245u + 12345u;
        const auto file = static_cast<std::uint32_t>((seed >> 8) % paths.size());
        const std::uint32_t line = numbers[(seed >> 12) % std::size(numbers)];
        const std::uint32_t col = numbers[(seed >> 20) % std::size(numbers)];
        refs.push_back({file, withBare && i % 9 == 0 ? 0 : line, col});
      }
      // Must be taken before Sort, which changes the same list in place.
      std::vector<std::string> want = map.Texts(refs);
      std::sort(want.begin(), want.end());
      want.erase(std::unique(want.begin(), want.end()), want.end());
      map.Sort(3);
      EXPECT_EQ(map.Texts(map.urls.at("u")), want) << paths.front() << " bare " << withBare;
    }
  }
}

TEST(UrlMap, DistinctReferencesCountsTextsOverAllURLs) {
  struct Case {
    UrlMap map;
    std::size_t want;
  };
  // In the first case "a|1|1" stands under both URLs, so five references make four texts.
  const Case cases[] = {
      {{{"a", "b"}, {{"u1", {{0, 1, 1}, {0, 1, 2}, {1, 1, 1}}}, {"u2", {{0, 1, 1}, {1, 2, 1}}}}},
       4},
      // Two references with one text: "a|1|2".
      {{{"a", "a|1|2"}, {{"u1", {{0, 1, 2}}}, {"u2", {{1, 0, 0}, {1, 1, 1}}}}}, 2},
      {{{"a"}, {{"u1", {{0, 0, 0}}}, {"u2", {{0, 0, 0}, {0, 1, 1}}}}}, 2},
      {{{"a"}, {}}, 0},
  };
  for (const Case& c : cases) {
    // The message reads paths.back(), so even the case without URLs needs a path.
    EXPECT_EQ(c.map.DistinctReferences(), c.want) << c.map.paths.back();
  }
  // Enough references to be counted in several ranges of files.
  UrlMap many;
  for (std::uint32_t f = 0; f < 300; ++f) {
    many.paths.push_back("f" + std::to_string(f));
    for (std::uint32_t line = 1; line <= 300; ++line) {
      many.urls["u1"].push_back({f, line, 1});
      if (line % 2 == 0) many.urls["u2"].push_back({f, line, 1});
      if (line % 3 == 0) many.urls["u3"].push_back({f, line, 2});
    }
  }
  // u1 gives 300 * 300 texts. u2 repeats half of them and adds nothing; u3 has column 2 and adds
  // 300 * 100.
  EXPECT_EQ(many.DistinctReferences(), 300u * 300 + 300 * 100);
}

}  // namespace
}  // namespace korvel
