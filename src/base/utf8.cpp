/*
 * Converts between UTF-8 bytes and code points, and finds or replaces malformed bytes. Decoding,
 * validation and repair all rest on DecodeAt, which judges one position and has a length of at
 * least 1 even on failure, so a loop that steps by that length moves forward. FirstInvalid serves
 * both the yes-or-no check and the repair, which lets valid text pass through uncopied.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace korvel::utf8 {
namespace {

unsigned Byte(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// The length is the deciding part: a U+FFFD really present in the text is the three bytes EF BF BD
// and decodes with length 3.
bool IsInvalid(Rune r) {
  return r.cp == kReplacement && r.len == 1;
}

// Index of the first byte that starts no valid sequence, or npos.
std::size_t FirstInvalid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII runs, eight bytes at a time.
    for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
      // memcpy allows a read at any alignment, and the mask tests the top bit of each byte, so
      // byte order does not matter.
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (i < s.size() && Byte(s, i) < 0x80) ++i;
    // DecodeAt needs i inside the text, so a trailing ASCII run must stop here.
    if (i == s.size()) break;
    const Rune r = DecodeAt(s, i);
    if (IsInvalid(r)) return i;
    i += r.len;
  }
  return std::string_view::npos;
}

}  // namespace

Rune DecodeAt(std::string_view s, std::size_t i) {
  const unsigned b0 = Byte(s, i);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  // These limits hold for the second byte alone; later ones may be anything from 0x80 to 0xBF.
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacement, 1};
  }
  if (i + len > s.size()) return {kReplacement, 1};
  const unsigned b1 = Byte(s, i + 1);
  if (b1 < lo || b1 > hi) return {kReplacement, 1};
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // E2 82 AC starts as 0x02, becomes 0x82, then 0x20AC.
  char32_t cp = b0 & (0x7Fu >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned b = Byte(s, i + k);
    if ((b & 0xC0) != 0x80) return {kReplacement, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

std::size_t SequenceAt(std::string_view s, std::size_t i) {
  const Rune r = DecodeAt(s, i);
  return IsInvalid(r) ? 0 : r.len;
}

char32_t PopCodePoint(std::string_view& s) {
  const Rune r = DecodeAt(s, 0);
  s.remove_prefix(r.len);
  return r.cp;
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

bool IsValid(std::string_view text) {
  return FirstInvalid(text) == std::string_view::npos;
}

std::string_view Valid(std::string_view text, std::string& buf) {
  const std::size_t bad = FirstInvalid(text);
  // Here the result views the caller's text and buf stays untouched; after a repair it views buf,
  // which must then outlive it unchanged.
  if (bad == std::string_view::npos) return text;
  buf.assign(text.substr(0, bad));
  for (std::size_t i = bad; i < text.size();) {
    const Rune r = DecodeAt(text, i);
    if (IsInvalid(r)) {
      buf += "\xEF\xBF\xBD";
    } else {
      buf.append(text.substr(i, r.len));
    }
    i += r.len;
  }
  return buf;
}

std::string Valid(std::string_view text) {
  std::string buf;
  return std::string(Valid(text, buf));
}

}  // namespace korvel::utf8
