#pragma once

#include <string>
#include <vector>

#include "tui/styled_text.h"

namespace korvel::tui {

// A window of `height` lines onto its content; the content is cut to `width` cells.
class Viewport {
 public:
  Viewport() = default;
  Viewport(int width, int height) : width_(width), height_(height) {}

  void SetContent(std::string content);
  void GotoTop();
  void GotoBottom();
  void SetWidth(int width) { width_ = width; }
  void SetHeight(int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  int YOffset() const { return yOffset_; }
  // Exactly `height` lines (padded with empty ones), each at most `width` cells.
  StyledText View() const;

 private:
  int MaxYOffset() const;

  int width_ = 0;
  int height_ = 0;
  int yOffset_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace korvel::tui
