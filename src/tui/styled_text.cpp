/*
 * Builds and combines styled text as plain values: each function returns a new one and leaves its
 * arguments alone. A row is an entry in lines, and an entry without spans is still a row.
 */
#include "tui/styled_text.h"

#include "base/text.h"

namespace korvel::tui {

Style Bold() {
  Style s;
  s.bold = true;
  return s;
}

Style Faint() {
  Style s;
  s.faint = true;
  return s;
}

Style Foreground256(int color) {
  Style s;
  s.fg256 = color;
  return s;
}

std::string StyledText::Plain() const {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    for (const Span& span : lines[i]) out += span.text;
  }
  return out;
}

StyledText Text(std::string_view plain, Style style) {
  StyledText text;
  for (std::string_view line : korvel::text::Split(plain, "\n")) {
    StyledLine styled;
    // An empty piece gets no span but keeps its row, so Plain gives the line breaks back.
    if (!line.empty()) styled.push_back(Span{std::string(line), style});
    text.lines.push_back(std::move(styled));
  }
  return text;
}

// Like joining the blocks' texts with "\n": a block without lines stands for one empty line.
StyledText JoinVertical(const std::vector<StyledText>& blocks) {
  StyledText joined;
  for (const StyledText& block : blocks) {
    if (block.lines.empty()) {
      joined.lines.emplace_back();
    } else {
      joined.lines.insert(joined.lines.end(), block.lines.begin(), block.lines.end());
    }
  }
  return joined;
}

// The right blank follows each line's own end, so lines of unequal length are not aligned. Two
// lines become four rows; a text without lines becomes two empty ones.
StyledText Inset(const StyledText& text) {
  StyledText inset;
  inset.lines.emplace_back();
  for (const StyledLine& line : text.lines) {
    StyledLine padded;
    padded.push_back(Span{" ", {}});
    padded.insert(padded.end(), line.begin(), line.end());
    padded.push_back(Span{" ", {}});
    inset.lines.push_back(std::move(padded));
  }
  inset.lines.emplace_back();
  return inset;
}

}  // namespace korvel::tui
