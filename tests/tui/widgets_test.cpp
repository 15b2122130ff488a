/*
 * Checks the drawing parts of the terminal screen: measuring and clipping text in cells, joining
 * and insetting blocks, the spinner, the progress bar and the scrolling viewport. Widths are
 * counted in terminal cells, not bytes or characters, and the bar and viewport tests rest on that
 * measure. The spinner moves on tick messages that carry its id and current tag, so its tests
 * build ticks by hand and need no timer except where the tick command itself runs.
 */
#include "tui/widgets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tui/program.h"

namespace korvel::tui {
namespace {

using ::testing::ElementsAre;

std::string Plain(const StyledLine& line) {
  return StyledText{{line}}.Plain();
}

// Takes text, not a char, because the bar's glyphs are several bytes long in UTF-8.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(WidgetsTest, DisplayWidthCountsWideAndEmojiCellsTwice) {
  struct Case {
    const char* text;
    int width;
  };
  // The gear sign takes one cell alone and two with the emoji selector after it. A combining mark
  // adds none, even at the start of the text, while a tab and an invalid byte count as one each.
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

TEST(WidgetsTest, ClipToWidthNeverSplitsAWideCharacter) {
  EXPECT_EQ(ClipToWidth("✅ ok", 5), "✅ ok");
  EXPECT_EQ(ClipToWidth("✅ ok", 4), "✅ o");
  // The wide mark would need cells three and four. Clipping ends there with one cell unused; it
  // does not skip ahead to fit the "c".
  EXPECT_EQ(ClipToWidth("ab✅cd", 3), "ab");
  EXPECT_EQ(ClipToWidth("⚙️x", 2), "⚙️");
  EXPECT_EQ(ClipToWidth("⚙️x", 1), "");
  EXPECT_EQ(ClipToWidth("abc", 0), "");
}

TEST(WidgetsTest, TextJoinAndInset) {
  const Style bold = Bold();
  const StyledText text = Text("a\nbc", bold);
  ASSERT_EQ(text.lines.size(), 2u);
  EXPECT_TRUE(text.lines[1][0].style.bold);
  EXPECT_EQ(text.Plain(), "a\nbc");
  EXPECT_EQ(Text("").lines.size(), 1u);
  // The trailing newline opens a second, empty line, which Plain gives back.
  EXPECT_EQ(Text("x\n").Plain(), "x\n");

  // Like joining texts with "\n": a block without lines is one empty line.
  EXPECT_EQ(JoinVertical({Text("a"), StyledText{}, Text("b\nc")}).Plain(), "a\n\nb\nc");

  // The inset adds an empty line above and below and a plain space on each side, so the original
  // first span moves from [0][0] to [1][1].
  const StyledText inset = Inset(text);
  EXPECT_EQ(inset.Plain(), "\n a \n bc \n");
  EXPECT_TRUE(inset.lines[1][1].style.bold);
  EXPECT_FALSE(inset.lines[1][0].style.bold);
}

TEST(SpinnerTest, DotsFramesStyleAndInterval) {
  const Spinner spinner = Spinner::Dots(Foreground256(205));
  EXPECT_THAT(spinner.Frames(), ElementsAre("\u28FE ", "\u28FD ", "\u28FB ", "\u28BF ", "\u287F ",
                                            "\u28DF ", "\u28EF ", "\u28F7 "));
  EXPECT_EQ(spinner.Interval(), std::chrono::milliseconds(100));
  EXPECT_EQ(spinner.View().text, "\u28FE ");
  EXPECT_EQ(spinner.View().style.fg256, 205);
  // Two spinners with equal settings still get different ids, which is how their ticks are told
  // apart.
  EXPECT_NE(Spinner::Dots({}).Id(), spinner.Id());
}

TEST(SpinnerTest, AdvancesOnItsOwnTicksOnlyAndIgnoresStaleOnes) {
  Spinner spinner = Spinner::Dots({});
  const Spinner other = Spinner::Dots({});
  // A tick counts when both id and tag match. Accepting it changes the tag, so a copy of the same
  // tick is refused and cannot advance the spinner twice.
  const SpinnerTickMsg first{spinner.Id(), spinner.Tag()};

  EXPECT_FALSE(spinner.Update(SpinnerTickMsg{other.Id(), other.Tag()}));
  EXPECT_TRUE(spinner.Update(first));
  EXPECT_EQ(spinner.View().text, spinner.Frames()[1]);
  EXPECT_FALSE(spinner.Update(first));  // stale: that tick was used
  EXPECT_EQ(spinner.View().text, spinner.Frames()[1]);

  // The Msg form returns the next tick for its own tick and nothing for anything else.
  EXPECT_FALSE(spinner.Update(Msg{KeyMsg{"x"}}));
  EXPECT_FALSE(spinner.Update(Msg{first}));
  EXPECT_TRUE(spinner.Update(Msg{SpinnerTickMsg{spinner.Id(), spinner.Tag()}}));
  EXPECT_EQ(spinner.View().text, spinner.Frames()[2]);

  // Two frames were already taken, and 2 + 6 = 8 steps over eight frames lead back to frame 0. The
  // tag is read anew each time because the last step changed it.
  for (int i = 0; i < 6; ++i) spinner.Update(SpinnerTickMsg{spinner.Id(), spinner.Tag()});
  EXPECT_EQ(spinner.View().text, spinner.Frames()[0]);  // wrapped around

  Spinner none;  // before Init: no frames, no crash
  EXPECT_FALSE(none.Update(SpinnerTickMsg{}));
  EXPECT_EQ(none.View().text, "");
}

TEST(SpinnerTest, TickCommandYieldsTheCurrentTagAndStopsWhenCancelled) {
  Spinner spinner = Spinner::Dots({});
  // One step first, so the tag differs from the initial one and the command must pick up the
  // current value.
  spinner.Update(SpinnerTickMsg{spinner.Id(), spinner.Tag()});
  const Msg msg = spinner.TickCmd()(std::stop_token{});
  const auto* tick = std::any_cast<SpinnerTickMsg>(&msg);
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(tick->id, spinner.Id());
  EXPECT_EQ(tick->tag, spinner.Tag());

  std::stop_source stop;
  // The stop is requested before the command runs, so it has to end without a tick.
  stop.request_stop();
  EXPECT_FALSE(spinner.TickCmd()(stop.get_token()).has_value());
}

// Allows one step per channel, since blended colours are rounded to whole numbers.
bool Near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
}

TEST(ProgressBarTest, FillsWidthCellsWithBarAndPercentage) {
  ProgressBar bar = ProgressBar::DefaultGradient();
  EXPECT_EQ(bar.Width(), 40);
  struct Case {
    double fraction;
    int width;
    std::string plain;
  };
  // Five cells go to the percentage and the rest to the bar: at width 40 that leaves 35, and half
  // of it, 17.5, rounds up to 18 filled cells. At width 10, 0.42 of 5 is 2.1, so two are filled.
  // Fractions outside 0 to 1 are clamped, a NaN counts as zero, and width 5 leaves no bar at all.
  const Case cases[] = {
      {0, 40, Repeat("░", 35) + "   0%"},
      {0.5, 40, Repeat("█", 18) + Repeat("░", 17) + "  50%"},
      {1, 40, Repeat("█", 35) + " 100%"},
      {0.42, 10, Repeat("█", 2) + Repeat("░", 3) + "  42%"},
      {-1, 10, Repeat("░", 5) + "   0%"},
      {2, 10, Repeat("█", 5) + " 100%"},
      {std::numeric_limits<double>::quiet_NaN(), 10, Repeat("░", 5) + "   0%"},
      {0.5, 5, "  50%"},
  };
  for (const Case& c : cases) {
    bar.SetWidth(c.width);
    const StyledLine line = bar.ViewAs(c.fraction);
    EXPECT_EQ(Plain(line), c.plain) << c.fraction << " at " << c.width;
    EXPECT_EQ(DisplayWidth(Plain(line)), c.width);
  }
}

TEST(ProgressBarTest, GradientRunsAcrossTheBarFromFirstToLastColour) {
  ProgressBar bar = ProgressBar::DefaultGradient();
  bar.SetWidth(25);  // 20 bar cells
  const StyledLine full = bar.ViewAs(1);
  ASSERT_EQ(full.size(), 21u);  // one span per filled cell, then the percentage
  // Both optionals are checked before they are dereferenced below.
  ASSERT_TRUE(full.front().style.fgRgb && full[19].style.fgRgb);
  EXPECT_TRUE(Near(*full.front().style.fgRgb, Rgb{0x5A, 0x56, 0xE0}));
  EXPECT_TRUE(Near(*full[19].style.fgRgb, Rgb{0xEE, 0x6F, 0xF8}));
  EXPECT_FALSE(full.back().style.fgRgb);  // the percentage is plain

  // A cell keeps its colour as the bar grows: the gradient spans the whole bar.
  const StyledLine half = bar.ViewAs(0.5);
  // Half of 20 cells are filled, so the first ten can be compared one by one with the full bar.
  for (std::size_t i = 0; i < 10; ++i) {
    ASSERT_EQ(half[i].text, "█");
    EXPECT_TRUE(Near(*half[i].style.fgRgb, *full[i].style.fgRgb)) << i;
  }
  // Red rises and the blend stays between the ends.
  for (std::size_t i = 1; i < 20; ++i) {
    // Red goes from 0x5A (90) up to 0xEE (238), so no cell may be lower than its left neighbour.
    EXPECT_GE(full[i].style.fgRgb->r, full[i - 1].style.fgRgb->r) << i;
  }
}

std::string Numbered(int n) {
  std::string content;
  for (int i = 1; i <= n; ++i) content += (i > 1 ? "\n" : "") + std::to_string(i);
  return content;
}

// A zero width, a zero height or both give no lines at all, rather than empty ones.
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
  // The last window starts after seven lines, leaving 8, 9 and 10 in view.
  EXPECT_EQ(vp.YOffset(), 7);
  EXPECT_EQ(vp.View().Plain(), "8\n9\n10");
  vp.GotoTop();
  EXPECT_EQ(vp.View().Plain(), "1\n2\n3");

  // Shorter content than the window: padded with empty lines, offset pulled back.
  vp.GotoBottom();
  vp.SetContent("only\r\nlines");
  EXPECT_EQ(vp.YOffset(), 0);
  EXPECT_EQ(vp.View().lines.size(), 3u);
  // The carriage return is dropped, and the third row is an empty line, hence the final newline.
  EXPECT_EQ(vp.View().Plain(), "only\nlines\n");

  // Growing the window at the bottom keeps it on the content.
  vp.SetContent(Numbered(10));
  vp.GotoBottom();
  vp.SetHeight(5);
  EXPECT_EQ(vp.View().Plain(), "6\n7\n8\n9\n10");
  vp.SetHeight(20);
  EXPECT_EQ(vp.YOffset(), 0);
  // Ten lines of content are followed by ten empty rows.
  EXPECT_EQ(vp.View().lines.size(), 20u);
}

TEST(ViewportTest, ClipsLinesToItsWidthInCells) {
  Viewport vp(6, 3);
  vp.SetContent("✅ 200 https://a.test\n📄 docs/x.md\n⚙️  .korvelignore changed");
  // The page and gear marks are two cells wide as well: 2 + 1 + 3 and 2 + 2 + 2 both fill the six
  // cells.
  EXPECT_EQ(vp.View().Plain(), "✅ 200\n📄 doc\n⚙️  .k");
  for (const StyledLine& line : vp.View().lines) EXPECT_LE(DisplayWidth(Plain(line)), 6);
  vp.SetWidth(1);
  EXPECT_EQ(vp.View().Plain(), "\n\n");  // nothing two cells wide fits in one
}

}  // namespace
}  // namespace korvel::tui
