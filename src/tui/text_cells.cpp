#include "tui/text_cells.h"

#include <locale.h>
#include <wchar.h>

#include "base/utf8.h"

namespace korvel::tui {

namespace {

constexpr char32_t kEmojiPresentation = 0xFE0F;

// Cell widths come from the C library's Unicode tables, read in a UTF-8 locale whatever the
// process's locale is, so that widths never depend on the environment.
class Utf8Widths {
 public:
  Utf8Widths() : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {}
  ~Utf8Widths() {
    if (locale_ != nullptr) freelocale(locale_);
  }
  Utf8Widths(const Utf8Widths&) = delete;
  Utf8Widths& operator=(const Utf8Widths&) = delete;
  locale_t Locale() const { return locale_; }

 private:
  locale_t locale_;
};

// Switches the calling thread to the UTF-8 locale for the life of the object.
class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale() {
    static const Utf8Widths kWidths;
    if (kWidths.Locale() != nullptr) previous_ = uselocale(kWidths.Locale());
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
    const std::string_view bytes = rest.substr(0, rest.size() - text.size());
    const int width = wcwidth(static_cast<wchar_t>(cp));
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
    if (used + g.width > cells) break;
    used += g.width;
    out += g.text;
  }
  return out;
}

}  // namespace korvel::tui
