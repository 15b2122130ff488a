#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Styled text: lines of spans with bold, faint and colour, as views return it. Plain values
// with pure functions, so views can be tested as text.
namespace korvel::tui {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

struct Style {
  bool bold = false;
  bool faint = false;
  std::optional<int> fg256;  // a colour of the 256-colour palette
  std::optional<Rgb> fgRgb;  // a true colour (drawn as the nearest 256-colour cell if need be)
};

// The styles the views use, one property each.
Style Bold();
Style Faint();
Style Foreground256(int color);

struct Span {
  std::string text;  // UTF-8, no line feed
  Style style;
};

using StyledLine = std::vector<Span>;

struct StyledText {
  std::vector<StyledLine> lines;

  // The text without styles, lines joined with "\n".
  std::string Plain() const;
};

// Splits plain text at "\n" into unstyled lines.
StyledText Text(std::string_view plain, Style style = {});

// Joins blocks vertically, one after another.
StyledText JoinVertical(const std::vector<StyledText>& blocks);

// One blank cell on every side: an empty row above and below, a blank column left and right.
StyledText Inset(const StyledText& text);

}  // namespace korvel::tui
