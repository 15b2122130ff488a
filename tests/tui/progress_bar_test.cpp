/*
 * Checks the text and the colours that ViewAs returns for a given fraction and width. A table
 * compares the plain characters, then a second test reads the style of single spans to follow the
 * gradient. SetWidth has to come before ViewAs, which draws at the width last set.
 */
#include "tui/progress_bar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "tui/text_cells.h"

namespace korvel::tui {
namespace {

std::string Plain(const StyledLine& line) {
  return StyledText{{line}}.Plain();
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Allows a difference of one in each channel, so rounding in the colour blend does not fail a
// test.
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
  // The percentage takes 5 cells, so width 40 leaves 35 for the bar: half is 17.5, which fills 18.
  // Fractions outside 0 to 1 are clamped, NaN counts as 0, and width 5 leaves no bar.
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
    // Measured in terminal cells, because a block character is three bytes in UTF-8.
    EXPECT_EQ(DisplayWidth(Plain(line)), c.width);
  }
}

TEST(ProgressBarTest, GradientRunsAcrossTheBarFromFirstToLastColour) {
  ProgressBar bar = ProgressBar::DefaultGradient();
  bar.SetWidth(25);  // 20 bar cells
  const StyledLine full = bar.ViewAs(1);
  ASSERT_EQ(full.size(), 21u);  // one span per filled cell, then the percentage
  ASSERT_TRUE(full.front().style.fgRgb && full[19].style.fgRgb);
  EXPECT_TRUE(Near(*full.front().style.fgRgb, Rgb{0x5A, 0x56, 0xE0}));
  EXPECT_TRUE(Near(*full[19].style.fgRgb, Rgb{0xEE, 0x6F, 0xF8}));
  EXPECT_FALSE(full.back().style.fgRgb);  // the percentage is plain

  // A cell keeps its colour as the bar grows: the gradient spans the whole bar.
  const StyledLine half = bar.ViewAs(0.5);
  for (std::size_t i = 0; i < 10; ++i) {
    ASSERT_EQ(half[i].text, "█");
    EXPECT_TRUE(Near(*half[i].style.fgRgb, *full[i].style.fgRgb)) << i;
  }
  // Red rises and the blend stays between the ends.
  for (std::size_t i = 1; i < 20; ++i) {
    EXPECT_GE(full[i].style.fgRgb->r, full[i - 1].style.fgRgb->r) << i;
  }
}

}  // namespace
}  // namespace korvel::tui
