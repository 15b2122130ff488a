/*
 * Checks which lines Viewport shows for a given content, size and scroll offset. Tests set the
 * content, scroll or resize, then read View and YOffset. The offset may not exceed the line count
 * less the height, nor drop below zero, so new content or a taller window can pull it back.
 */
#include "tui/viewport.h"

#include <gtest/gtest.h>

#include <string>

#include "tui/text_cells.h"

namespace korvel::tui {
namespace {

std::string Plain(const StyledLine& line) {
  return StyledText{{line}}.Plain();
}

// No newline follows the last number, so the content has exactly n lines.
std::string Numbered(int n) {
  std::string content;
  for (int i = 1; i <= n; ++i) content += (i > 1 ? "\n" : "") + std::to_string(i);
  return content;
}

TEST(ViewportTest, ShowsNothingUntilItHasASize) {
  Viewport zero;
  zero.SetContent("a\nb");
  EXPECT_TRUE(zero.View().lines.empty());
  EXPECT_TRUE(Viewport(0, 3).View().lines.empty());
  Viewport noHeight(10, 0);
  noHeight.SetContent("a");
  EXPECT_TRUE(noHeight.View().lines.empty());
}

TEST(ViewportTest, ScrollsAndPadsToItsHeight) {
  Viewport vp(10, 3);
  vp.SetContent(Numbered(10));
  EXPECT_EQ(vp.View().Plain(), "1\n2\n3");
  vp.GotoBottom();
  // Ten lines less three rows leaves 7 as the largest offset.
  EXPECT_EQ(vp.YOffset(), 7);
  EXPECT_EQ(vp.View().Plain(), "8\n9\n10");
  vp.GotoTop();
  EXPECT_EQ(vp.View().Plain(), "1\n2\n3");

  // Shorter content than the window: padded with empty lines, offset pulled back.
  vp.GotoBottom();
  vp.SetContent("only\r\nlines");
  EXPECT_EQ(vp.YOffset(), 0);
  EXPECT_EQ(vp.View().lines.size(), 3u);
  EXPECT_EQ(vp.View().Plain(), "only\nlines\n");

  // Growing the window at the bottom keeps it on the content.
  vp.SetContent(Numbered(10));
  vp.GotoBottom();
  // The largest offset falls from 7 to 10 - 5 = 5.
  vp.SetHeight(5);
  EXPECT_EQ(vp.View().Plain(), "6\n7\n8\n9\n10");
  vp.SetHeight(20);
  EXPECT_EQ(vp.YOffset(), 0);
  EXPECT_EQ(vp.View().lines.size(), 20u);
}

TEST(ViewportTest, ClipsLinesToItsWidthInCells) {
  Viewport vp(6, 3);
  vp.SetContent("✅ 200 https://a.test\n📄 docs/x.md\n⚙️  .korvelignore changed");
  // The check mark fills two cells, so mark, space and "200" make 2 + 1 + 3 = 6.
  EXPECT_EQ(vp.View().Plain(), "✅ 200\n📄 doc\n⚙️  .k");
  for (const StyledLine& line : vp.View().lines) EXPECT_LE(DisplayWidth(Plain(line)), 6);
  vp.SetWidth(1);
  EXPECT_EQ(vp.View().Plain(), "\n\n");  // nothing two cells wide fits in one
}

}  // namespace
}  // namespace korvel::tui
