/*
 * Draws the bar as a line of styled spans and does the colour arithmetic behind its gradient.
 * ViewAs places each filled cell on the gradient and asks Blend for its colour; Blend takes both
 * end colours through ToLuv, interpolates there and comes back through FromLuv. Nothing is kept
 * between calls, so the same width, end colours and fraction give the same line.
 */
#include "tui/progress_bar.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace korvel::tui {

namespace {

// Colours are blended in the CIE L*u*v* space (D65 white), where equal steps look equal.
struct Luv {
  double l = 0, u = 0, v = 0;
};

// ToLuv subtracts this white's chromaticity and FromLuv adds it back, so both must use the same
// values to stay inverses.
constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;

double ToLinear(std::uint8_t c) {
  const double v = c / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// A blend can land outside the displayable range; without the clamp the cast to a byte would wrap
// to an unrelated shade.
std::uint8_t FromLinear(double v) {
  const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255.0));
}

// The denominator is 0 for black. The zeros returned then do no harm, as ToLuv multiplies them by
// a lightness of 0.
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
  // Lightness runs 0..1 here, not 0..100, hence the division by 100; FromLuv's 0.08 threshold is
  // on the same scale.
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
  // Black has no chromaticity to recover and would divide by zero; x, y and z all stay 0.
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
  const std::string percent = fmt::format(" {:3.0f}%", fraction * 100);
  // The percentage is ASCII, so its bytes equal its cells. At width 40 and fraction 0.5 it takes
  // 5, leaving 35 for the bar, of which lround(17.5) = 18 are filled.
  const int barWidth = std::max(0, width_ - static_cast<int>(percent.size()));
  const int filled = std::clamp(static_cast<int>(std::lround(barWidth * fraction)), 0, barWidth);

  StyledLine line;
  for (int i = 0; i < filled; ++i) {
    // The first cell gets exactly from_ and the last exactly to_; a one-cell bar would divide by
    // zero, so it takes the midpoint.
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

}  // namespace korvel::tui
