#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/message.h"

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

// A spinner of frames that change every `interval`; the message its tick yields.
struct SpinnerTickMsg {
  int id = 0;
  std::uint64_t tag = 0;
};

class Spinner {
 public:
  // The dot preset: eight braille frames each followed by a space, every 100 ms.
  static Spinner Dots(Style style);

  // Advances on its own tick message; returns whether msg was one of its ticks. A tick of
  // another spinner, or a stale one of this spinner (an older tag), changes nothing.
  bool Update(const SpinnerTickMsg& msg);
  // The same for any message: on its own tick it advances and returns the next tick command;
  // otherwise it returns no command.
  Cmd Update(const Msg& msg);
  // A command that yields the next tick after the interval; start the spinner with it.
  Cmd TickCmd() const;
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
  int MaxYOffset() const;

  int width_ = 0;
  int height_ = 0;
  int yOffset_ = 0;
  std::vector<std::string> lines_;
};

}  // namespace korvel::tui
