#include "report/markdown_chunks.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvel::report {
namespace {

using ::testing::ElementsAre;

// An entry of exactly `size` bytes: the entry line and one file line.
std::string Entry(std::size_t index, std::size_t size) {
  const std::string fileLine = "  - [a.md](a.md#L1)\n";
  std::string line = fmt::format("- 404 GET `https://x.example/{}` \u2014 ", index);
  line.resize(size - fileLine.size() - 1, 'x');
  return line + "\n" + fileLine;
}

TEST(ChunkMarkdownByURL, WithoutTheHeadingTheWholeReportIsOneChunk) {
  const std::string report = "## Korvel Test Report\n\n- **Pass**: 1\n\nNo issues found. \u2705\n";
  EXPECT_THAT(chunkMarkdownByURL(report), ElementsAre(report));
  const std::string huge(200000, 'x');
  EXPECT_THAT(chunkMarkdownByURL(huge), ElementsAre(huge));
  EXPECT_THAT(chunkMarkdownByURL(""), ElementsAre(""));
}

TEST(ChunkMarkdownByURL, EntriesThatFitMakeOneChunkWithoutTheBlankLines) {
  const std::string report =
      "## Korvel Test Report\n\n- **Fail**: 2\n\n  ### Failures by URL \n\n"
      "- 404 GET `u1` \u2014 \n  - [a.md](a.md#L1)\n\n  - [b.md](b.md#L2)\n"
      "stray line\n"
      "\n"
      "- GET `u2` \u2014 refused\n  - [c.md](c.md)";
  EXPECT_THAT(chunkMarkdownByURL(report),
              ElementsAre("## Korvel Test Report\n\n- **Fail**: 2\n\n  ### Failures by URL \n"
                          "- 404 GET `u1` \u2014 \n  - [a.md](a.md#L1)\n\n  - [b.md](b.md#L2)\n"
                          "stray line\n"
                          "\n"
                          "- GET `u2` \u2014 refused\n  - [c.md](c.md)\n"));
  // A heading with nothing after it is the preamble alone.
  EXPECT_THAT(chunkMarkdownByURL("# R\n### Failures by URL"),
              ElementsAre("# R\n### Failures by URL\n"));
}

TEST(ChunkMarkdownByURL, PacksEntriesUpToTheLimitAfterA300BytePreamble) {
  std::string preamble = "## Korvel Test Report\n\n";
  preamble.resize(300 - std::string_view("### Failures by URL\n").size() - 1, 'p');
  preamble += "\n### Failures by URL\n";
  ASSERT_EQ(preamble.size(), 300u);
  std::string entries;
  for (std::size_t i = 0; i < 200; ++i) entries += Entry(i, 1000);
  // The report ends with a line feed, whose empty last line belongs to the last entry.
  const std::vector<std::string> chunks = chunkMarkdownByURL(preamble + "\n" + entries);

  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].size(), 300u + 64 * 1000);  // a 65th entry would pass 65000
  EXPECT_EQ(chunks[1].size(), 65000u);            // exactly the limit is allowed
  EXPECT_EQ(chunks[2].size(), 65000u);
  EXPECT_EQ(chunks[3].size(), 6 * 1000u + 1);
  EXPECT_TRUE(chunks[0].starts_with(preamble + "- 404"));
  EXPECT_TRUE(chunks[1].starts_with(Entry(64, 1000)));
  EXPECT_EQ(chunks[0] + chunks[1] + chunks[2] + chunks[3], preamble + entries + "\n");
}

// The chunks' file lines, counted, and whether every chunk keeps to the limit.
std::size_t FileLines(const std::string& chunk) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = chunk.find("\n  - [", at)) != std::string::npos; ++at) ++n;
  return n;
}

std::string MoreLine(std::size_t n) {
  return fmt::format("  - \u2026 and {} more references\n", n);
}

TEST(ChunkMarkdownByURL, AnEntryTooLargeForItsRoomIsShortenedToFit) {
  std::string big = "- 404 GET `https://x.example/1` \u2014 \n";
  for (int i = 0; i < 5000; ++i) big += fmt::format("  - [d/f{0:04}.md](d/f{0:04}.md#L1)\n", i);
  const std::size_t fileLine = std::string_view("  - [d/f0000.md](d/f0000.md#L1)\n").size();
  const std::string small = Entry(2, 100);
  const std::string preamble = "# R\n### Failures by URL\n";
  const std::string hugePreamble = std::string(64950, 'p') + "\n### Failures by URL\n";
  const struct {
    const char* name;
    std::string report;
    std::vector<std::string> whole;  // the chunks that hold no shortened entry
    std::size_t shortened;           // the index of the chunk that ends in the count
  } cases[] = {
      {"right after the preamble", preamble + "\n" + big + small, {"", small + "\n"}, 0},
      // In a later chunk it starts a fresh chunk of its own and is shortened there.
      {"after other entries", preamble + "\n" + small + big, {preamble + small, ""}, 1},
      // A preamble that leaves too little room goes alone; a small entry then fits whole.
      {"after a huge preamble", hugePreamble + small, {hugePreamble, small + "\n"}, 99},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> chunks = chunkMarkdownByURL(c.report);
    ASSERT_EQ(chunks.size(), c.whole.size()) << c.name;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_LE(chunks[i].size(), kChunkLimit) << c.name << " " << i;
      if (i != c.shortened) {
        EXPECT_EQ(chunks[i], c.whole[i]) << c.name << " " << i;
        continue;
      }
      // The first file lines are kept, as many as fit with the count of the rest.
      const std::string& chunk = chunks[i];
      const std::size_t kept = FileLines(chunk);
      const std::string head = i == 0 ? preamble : "";
      const std::size_t keptEnd = big.find('\n') + 1 + kept * fileLine;
      EXPECT_EQ(chunk, head + big.substr(0, keptEnd) + MoreLine(5000 - kept)) << c.name;
      EXPECT_GT(chunk.size() + fileLine, kChunkLimit) << c.name;
    }
  }
}

TEST(ChunkMarkdownByURL, AnEntryLineTooLongForAChunkIsCutAtACharacter) {
  // Two-byte characters, so that a cut at the byte limit would split one.
  std::string line = "- GET `https://x.example/` \u2014 ";
  while (line.size() < 70001) line += "\u00e9";
  const std::vector<std::string> chunks =
      chunkMarkdownByURL("# R\n### Failures by URL\n" + line + "\n  - [a.md](a.md#L1)\n");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_LE(chunks[0].size(), kChunkLimit);
  EXPECT_GT(chunks[0].size(), kChunkLimit - 2);
  EXPECT_TRUE(chunks[0].ends_with("\u00e9\u2026\n" + MoreLine(1))) << chunks[0].substr(64900);
  // A single over-long line counts nothing it did not leave out.
  const std::vector<std::string> alone = chunkMarkdownByURL("# R\n### Failures by URL\n" + line);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_LE(alone[0].size(), kChunkLimit);
  EXPECT_TRUE(alone[0].ends_with("\u00e9\u2026\n")) << alone[0].substr(64900);
}

}  // namespace
}  // namespace korvel::report
