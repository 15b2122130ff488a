#pragma once

#include <string>
#include <string_view>
#include <vector>

// UTF-8 text measured in terminal cells.
namespace korvel::tui {

// One character cell group of UTF-8 text: a character with the marks that combine with it.
// width is its size in terminal cells: 2 for wide characters and for emoji such as "⚙️" (a
// narrow character made emoji by U+FE0F), 1 for the rest (control characters, drawn as a
// replacement mark, and invalid bytes, each a U+FFFD, included), 0 only for marks that lead.
struct Glyph {
  std::string text;
  int width = 0;
};

std::vector<Glyph> Glyphs(std::string_view utf8);
// The text's width in terminal cells.
int DisplayWidth(std::string_view utf8);
// The longest leading part of the text that fits in `cells` cells; a wide character that
// would straddle the edge is left out.
std::string ClipToWidth(std::string_view utf8, int cells);

}  // namespace korvel::tui
