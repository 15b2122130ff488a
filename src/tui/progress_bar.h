#pragma once

#include "tui/styled_text.h"

namespace korvel::tui {

// A progress bar drawn at a fraction 0..1, filled cells in a colour gradient.
class ProgressBar {
 public:
  // The default gradient from #5A56E0 to #EE6FF8.
  static ProgressBar DefaultGradient();

  void SetWidth(int width) { width_ = width; }
  int Width() const { return width_; }
  // Static drawing: filled cells, empty cells and a percentage, `width` cells in all.
  StyledLine ViewAs(double fraction) const;

 private:
  int width_ = 40;
  Rgb from_{}, to_{};
};

}  // namespace korvel::tui
