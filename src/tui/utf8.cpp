/*
 * Converts between UTF-8 bytes and code points with bit arithmetic alone. Decode calls
 * PopCodePoint until its view is empty, which ends on malformed input too because a failed decode
 * still drops one byte.
 */
#include "tui/utf8.h"

namespace korvel::tui::utf8 {

char32_t PopCodePoint(std::string_view& s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x80) {
    s.remove_prefix(1);
    return lead;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  // The smallest value that needs this length. A lower result is an overlong form: C0 AF decodes
  // to 0x2F, below 0x80, and is refused.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1Fu, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0Fu, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07u, minimum = 0x10000;
  }
  // Only the lead byte goes, so a valid character inside or right after a broken sequence is still
  // found.
  const auto invalid = [&s] {
    s.remove_prefix(1);
    return kReplacement;
  };
  if (length == 0 || s.size() < length) return invalid();
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(s[i]);
    if ((next & 0xC0) != 0x80) return invalid();
    // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (next & 0x3Fu);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid();
  s.remove_prefix(length);
  return cp;
}

void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::u32string Decode(std::string_view s) {
  std::u32string points;
  while (!s.empty()) points += PopCodePoint(s);
  return points;
}

}  // namespace korvel::tui::utf8
