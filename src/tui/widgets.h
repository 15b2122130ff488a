#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Styled text and the three components of the terminal mode: spinner, progress bar, viewport.
// All of them are plain values with pure functions, so views can be tested as text.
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

// A spinner of frames that change every `interval`; the message its tick yields.
struct SpinnerTickMsg {
  int id = 0;
  std::uint64_t tag = 0;
};

class Spinner {
 public:
  // The dot preset: eight braille frames each followed by a space, every 100 ms.
  static Spinner Dots(Style style);

  // Advances on its own tick message; returns whether msg was one of its ticks.
  bool Update(const SpinnerTickMsg& msg);
  // The current frame in the spinner's style.
  Span View() const;

  int Id() const { return id_; }
  std::uint64_t Tag() const { return tag_; }
  std::chrono::nanoseconds Interval() const { return interval_; }
  const std::vector<std::string>& Frames() const { return frames_; }

 private:
  std::vector<std::string> frames_;
  std::chrono::nanoseconds interval_{0};
  Style style_;
  std::size_t frame_ = 0;
  int id_ = 0;
  std::uint64_t tag_ = 0;
};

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
  int width_ = 0;
  int height_ = 0;
  int yOffset_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace korvel::tui
