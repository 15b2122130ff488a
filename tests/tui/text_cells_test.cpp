#include "tui/text_cells.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvel::tui {
namespace {

TEST(TextCellsTest, DisplayWidthCountsWideAndEmojiCellsTwice) {
  struct Case {
    const char* text;
    int width;
  };
  const Case cases[] = {
      {"", 0},     {"abc", 3},     {"✅", 2},    {"❌", 2},    {"🔄", 2},  {"📄", 2},  {"⚙️", 2},
      {"⚙", 1},  // U+FE0F makes it emoji
      {"中文", 4}, {"e\u0301", 1}, {"\xff", 1}, {"a\tb", 3}, {"⣾ ", 2}, {"█░", 2}, {"\u0301x", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
  // An invalid byte stands for one replacement mark; a combining mark stays with its letter.
  EXPECT_THAT(Glyphs("a\xffz"), ::testing::SizeIs(3));
  EXPECT_EQ(Glyphs("a\xffz")[1].text, "\uFFFD");
  EXPECT_EQ(Glyphs("e\u0301!")[0].text, "e\u0301");
}

TEST(TextCellsTest, ClipToWidthNeverSplitsAWideCharacter) {
  EXPECT_EQ(ClipToWidth("✅ ok", 5), "✅ ok");
  EXPECT_EQ(ClipToWidth("✅ ok", 4), "✅ o");
  EXPECT_EQ(ClipToWidth("ab✅cd", 3), "ab");
  EXPECT_EQ(ClipToWidth("⚙️x", 2), "⚙️");
  EXPECT_EQ(ClipToWidth("⚙️x", 1), "");
  EXPECT_EQ(ClipToWidth("abc", 0), "");
}

}  // namespace
}  // namespace korvel::tui
