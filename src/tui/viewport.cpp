/*
 * Keeps text as separate lines and draws the rows that start at a scroll offset. SetContent and
 * SetHeight lower an offset that has become too large, so the window does not start beyond the
 * last full page.
 */
#include "tui/viewport.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"
#include "tui/text_cells.h"

namespace korvel::tui {

void Viewport::SetContent(std::string content) {
  lines_.clear();
  for (std::string_view line : korvel::text::Split(content, "\n")) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.emplace_back(line);
  }
  yOffset_ = std::min(yOffset_, MaxYOffset());
}

// The offset at which the last line sits on the bottom row: 10 lines in a height of 4 give 6.
// Content shorter than the window gives 0.
int Viewport::MaxYOffset() const {
  return std::max(0, static_cast<int>(lines_.size()) - std::max(height_, 0));
}

void Viewport::GotoTop() {
  yOffset_ = 0;
}

void Viewport::GotoBottom() {
  yOffset_ = MaxYOffset();
}

void Viewport::SetHeight(int height) {
  height_ = height;
  yOffset_ = std::min(yOffset_, MaxYOffset());
}

StyledText Viewport::View() const {
  StyledText view;
  if (width_ <= 0 || height_ <= 0) return view;
  for (int row = 0; row < height_; ++row) {
    const auto index = static_cast<std::size_t>(yOffset_ + row);
    StyledLine line;
    // Rows past the content stay empty but are still added, which keeps the height constant.
    if (index < lines_.size()) {
      std::string clipped = ClipToWidth(lines_[index], width_);
      if (!clipped.empty()) line.push_back(Span{std::move(clipped), {}});
    }
    view.lines.push_back(std::move(line));
  }
  return view;
}

}  // namespace korvel::tui
