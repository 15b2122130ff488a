/*
 * Measures and cuts UTF-8 text by terminal cells and builds the styled lines that the spinner,
 * progress bar and viewport return as their views. Width questions all go through Glyphs, which
 * DisplayWidth sums and ClipToWidth walks; Viewport::View cuts its lines with the latter. The
 * spinner runs as a loop: TickCmd yields a message carrying its id and tag, Update accepts it,
 * advances and returns the next TickCmd. The bar computes each filled cell's colour by a round
 * trip from RGB through Luv and back. The locale object and the spinner id counter are shared by
 * the whole process.
 */
#include "tui/widgets.h"

#include <fmt/format.h>
#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/text.h"
#include "base/utf8.h"
#include "tui/program.h"

namespace korvel::tui {

namespace {

constexpr char32_t kEmojiPresentation = 0xFE0F;

// Cell widths come from the C library's Unicode tables, read in a UTF-8 locale whatever the
// process's locale is, so that widths never depend on the environment.
class Utf8Widths {
 public:
  // newlocale returns null when the system lacks C.UTF-8; the null is kept and checked by the
  // destructor and by ScopedUtf8Locale.
  Utf8Widths() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {}
  ~Utf8Widths() {
    if (locale_ != nullptr) freelocale(locale_);
  }
  // A copy would free the same locale twice.
  Utf8Widths(const Utf8Widths&) = delete;
  Utf8Widths& operator=(const Utf8Widths&) = delete;
  locale_t Locale() const { return locale_; }

 private:
  locale_t locale_;
};

// Switches the calling thread to the UTF-8 locale for the life of the object.
class ScopedUtf8Locale {
 public:
  // uselocale affects the calling thread alone, so other threads keep their locale. The locale
  // object is created once, on first use. If that failed, previous_ stays null, nothing is
  // switched, and widths follow the thread's current locale.
  ScopedUtf8Locale() {
    static const Utf8Widths widths;
    if (widths.Locale() != nullptr) previous_ = uselocale(widths.Locale());
  }
  ~ScopedUtf8Locale() {
    if (previous_ != nullptr) uselocale(previous_);
  }
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  locale_t previous_ = nullptr;
};

}  // namespace

std::vector<Glyph> Glyphs(std::string_view text) {
  ScopedUtf8Locale utf8Locale;
  std::vector<Glyph> glyphs;
  while (!text.empty()) {
    const std::string_view rest = text;
    const char32_t cp = utf8::PopCodePoint(text);
    // PopCodePoint shortens text from the front, so the difference in size is the number of bytes
    // it consumed.
    const std::string_view bytes = rest.substr(0, rest.size() - text.size());
    const int width = wcwidth(static_cast<wchar_t>(cp));
    // A zero-width code point joins the glyph before it, so clipping cannot separate a mark from
    // its base. For "⚙" (width 1) followed by U+FE0F the one glyph grows to width 2. With no glyph
    // before it, the mark becomes a glyph of width 0.
    if (width == 0 && !glyphs.empty()) {
      Glyph& last = glyphs.back();
      last.text += bytes;
      if (cp == kEmojiPresentation && last.width == 1) last.width = 2;
      continue;
    }
    Glyph glyph;
    if (cp == utf8::kReplacement) {
      utf8::Append(glyph.text, cp);  // an invalid byte stands for one replacement mark
    } else {
      glyph.text = bytes;
    }
    // wcwidth returns -1 for characters it cannot print, such as controls; they count as one cell.
    glyph.width = width < 0 ? 1 : width;
    glyphs.push_back(std::move(glyph));
  }
  return glyphs;
}

int DisplayWidth(std::string_view text) {
  int width = 0;
  for (const Glyph& g : Glyphs(text)) width += g.width;
  return width;
}

std::string ClipToWidth(std::string_view text, int cells) {
  std::string out;
  int used = 0;
  for (const Glyph& g : Glyphs(text)) {
    // Stops at the first glyph that does not fit rather than trying later, narrower ones: "a漢b" in
    // 2 cells gives "a", since 1 + 2 > 2.
    if (used + g.width > cells) break;
    used += g.width;
    out += g.text;
  }
  return out;
}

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
    // An empty line is kept as a line without spans, so Plain still gives back its line feed.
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

// ---- spinner

Spinner Spinner::Dots(Style style) {
  // Every spinner gets an id of its own so that the ticks of one never drive another.
  static std::atomic<int> lastId{0};
  Spinner s;
  s.frames_ = {"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "};
  s.interval_ = std::chrono::milliseconds(100);
  s.style_ = style;
  // Ids start at 1, leaving 0 to default-constructed spinners.
  s.id_ = ++lastId;
  return s;
}

bool Spinner::Update(const SpinnerTickMsg& msg) {
  // The empty check also guards the modulo below. Raising the tag on each accepted tick makes a
  // second delivery of the same tick stale, so two pending ticks cannot double the speed.
  if (msg.id != id_ || msg.tag != tag_ || frames_.empty()) return false;
  frame_ = (frame_ + 1) % frames_.size();
  ++tag_;
  return true;
}

Cmd Spinner::Update(const Msg& msg) {
  const auto* tick = std::any_cast<SpinnerTickMsg>(&msg);
  if (tick == nullptr || !Update(*tick)) return {};
  return TickCmd();
}

Cmd Spinner::TickCmd() const {
  // The id and tag are copied now, so the command holds no pointer to the spinner. After an Update
  // it must be built anew to carry the raised tag.
  const SpinnerTickMsg next{id_, tag_};
  return Tick(interval_, [next](std::chrono::system_clock::time_point) -> Msg { return next; });
}

Span Spinner::View() const {
  if (frames_.empty()) return Span{"", style_};
  return Span{frames_[frame_], style_};
}

// ---- progress bar

namespace {

// Colours are blended in the CIE L*u*v* space (D65 white), where equal steps look equal.
struct Luv {
  double l = 0, u = 0, v = 0;
};

constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;

double ToLinear(std::uint8_t c) {
  const double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

std::uint8_t FromLinear(double v) {
  const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  // A blend in Luv can fall outside what RGB can show; clamping first keeps the rounded value
  // within 0 to 255.
  return static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255.0));
}

// Black has x, y and z all 0, so the zero denominator must be caught before dividing.
void Chromaticity(double x, double y, double z, double& u, double& v) {
  const double denom = x + 15.0 * y + 3.0 * z;
  u = denom == 0 ? 0 : 4.0 * x / denom;
  v = denom == 0 ? 0 : 9.0 * y / denom;
}

Luv ToLuv(Rgb c) {
  const double r = ToLinear(c.r), g = ToLinear(c.g), b = ToLinear(c.b);
  const double x = 0.41239079926595948 * r + 0.35758433938387796 * g + 0.18048078840183429 * b;
  const double y = 0.21263900587151036 * r + 0.71516867876775593 * g + 0.072192315360733715 * b;
  const double z = 0.019330818715591851 * r + 0.11919477979462599 * g + 0.95053215224966058 * b;
  const double yr = y / kWhiteY;
  // Lightness runs from 0 to 1 here, not 0 to 100. Both branches meet at 0.08, the threshold
  // FromLuv uses to pick the matching inverse.
  const double l = yr <= std::pow(6.0 / 29.0, 3) ? yr * std::pow(29.0 / 3.0, 3) / 100.0
                                                 : 1.16 * std::cbrt(yr) - 0.16;
  double u = 0, v = 0, un = 0, vn = 0;
  Chromaticity(x, y, z, u, v);
  Chromaticity(kWhiteX, kWhiteY, kWhiteZ, un, vn);
  return Luv{l, 13.0 * l * (u - un), 13.0 * l * (v - vn)};
}

Rgb FromLuv(Luv c) {
  const double y = c.l <= 0.08 ? kWhiteY * c.l * 100.0 * std::pow(3.0 / 29.0, 3)
                               : kWhiteY * std::pow((c.l + 0.16) / 1.16, 3);
  double x = 0, z = 0, un = 0, vn = 0;
  Chromaticity(kWhiteX, kWhiteY, kWhiteZ, un, vn);
  // Zero lightness is black: x and z stay 0, and the divisions by c.l are avoided.
  if (c.l != 0) {
    const double u = c.u / (13.0 * c.l) + un;
    const double v = c.v / (13.0 * c.l) + vn;
    x = y * 9.0 * u / (4.0 * v);
    z = y * (12.0 - 3.0 * u - 20.0 * v) / (4.0 * v);
  }
  const double r = 3.2409699419045214 * x - 1.5373831775700935 * y - 0.49861076029300328 * z;
  const double g = -0.96924363628087983 * x + 1.8759675015077207 * y + 0.041555057407175613 * z;
  const double b = 0.055630079696993609 * x - 0.20397695888897657 * y + 1.0569715142428786 * z;
  return Rgb{FromLinear(r), FromLinear(g), FromLinear(b)};
}

Rgb Blend(Rgb from, Rgb to, double t) {
  const Luv a = ToLuv(from), b = ToLuv(to);
  return FromLuv(Luv{a.l + t * (b.l - a.l), a.u + t * (b.u - a.u), a.v + t * (b.v - a.v)});
}

constexpr Rgb kEmptyColor{0x60, 0x60, 0x60};

}  // namespace

ProgressBar ProgressBar::DefaultGradient() {
  ProgressBar bar;
  bar.from_ = Rgb{0x5A, 0x56, 0xE0};
  bar.to_ = Rgb{0xEE, 0x6F, 0xF8};
  return bar;
}

// "█" cells for the filled part, each coloured by its place in a gradient that spans the
// whole bar (so a cell keeps its colour as the bar grows), "░" cells for the rest, then the
// percentage as " %3.0f%%".
StyledLine ProgressBar::ViewAs(double fraction) const {
  if (!(fraction >= 0)) fraction = 0;  // NaN too
  fraction = std::min(fraction, 1.0);
  // The percentage takes five cells, as in "  50%". At width 40 that leaves 35 for the bar, and a
  // fraction of 0.5 fills lround(17.5) = 18 of them.
  const std::string percent = fmt::format(" {:3.0f}%", fraction * 100);
  const int barWidth = std::max(0, width_ - static_cast<int>(percent.size()));
  const int filled = std::clamp(static_cast<int>(std::lround(barWidth * fraction)), 0, barWidth);

  StyledLine line;
  for (int i = 0; i < filled; ++i) {
    // Dividing by barWidth - 1 puts the last cell exactly on the end colour; a bar of one cell
    // would divide by zero, so it takes the middle of the gradient.
    const double at = barWidth > 1 ? static_cast<double>(i) / (barWidth - 1) : 0.5;
    Style cell;
    cell.fgRgb = Blend(from_, to_, at);
    line.push_back(Span{"█", cell});
  }
  if (filled < barWidth) {
    std::string empty;
    for (int i = filled; i < barWidth; ++i) empty += "░";
    Style cell;
    cell.fgRgb = kEmptyColor;
    line.push_back(Span{std::move(empty), cell});
  }
  line.push_back(Span{percent, {}});
  return line;
}

// ---- viewport

void Viewport::SetContent(std::string content) {
  lines_.clear();
  for (std::string_view line : korvel::text::Split(content, "\n")) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines_.emplace_back(line);
  }
  // Shorter content may leave the old offset past the end. Longer content does not move the
  // window, so showing the new end takes a GotoBottom call afterwards.
  yOffset_ = std::min(yOffset_, MaxYOffset());
}

int Viewport::MaxYOffset() const {
  // With 30 lines and a height of 10 the last offset is 20; content shorter than the window gives
  // 0.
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
  // A taller window lowers the largest offset: going from 10 to 15 rows over 30 lines pulls an
  // offset of 20 back to 15.
  yOffset_ = std::min(yOffset_, MaxYOffset());
}

StyledText Viewport::View() const {
  StyledText view;
  if (width_ <= 0 || height_ <= 0) return view;
  for (int row = 0; row < height_; ++row) {
    // The offset is never negative, as each setter keeps it between 0 and MaxYOffset, so the cast
    // is sound. Rows past the content become empty lines.
    const auto index = static_cast<std::size_t>(yOffset_ + row);
    StyledLine line;
    if (index < lines_.size()) {
      std::string clipped = ClipToWidth(lines_[index], width_);
      if (!clipped.empty()) line.push_back(Span{std::move(clipped), {}});
    }
    view.lines.push_back(std::move(line));
  }
  return view;
}

}  // namespace korvel::tui
