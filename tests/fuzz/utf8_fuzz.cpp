// The UTF-8 codec against a strict reference decoder written from the definition of the
// encoding: the shortest form only, no surrogates, nothing above U+10FFFF, and each byte that
// starts no such sequence read as one U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "harness.h"

namespace korvel::fuzz {
namespace {

// Each input is used twice: as text, walked sequence by sequence with the library's decoder and
// the reference side by side, and as a row of three-byte numbers taken as code points to encode.
// The walk also gathers the expected code points and the repaired text, and the whole-string
// functions are then held to these. It steps by the reference's length, which is at least 1, so it
// reaches the end on any input.
struct RefRune {
  char32_t cp;
  std::size_t len;
  bool valid;
};

// Needs i < s.size(), since s[i] is read unchecked. Each failure has length 1, so the bytes after
// a bad lead byte are judged again on their own: E2 82 41 gives two U+FFFD and then "A".
RefRune ReferenceAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t cp = 0;
  if ((b0 & 0x80) == 0) return {b0, 1, true};
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1Fu;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0Fu;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07u;
  } else {
    return {utf8::kReplacement, 1, false};
  }
  if (i + len > s.size()) return {utf8::kReplacement, 1, false};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {utf8::kReplacement, 1, false};
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // Indexed by length: the smallest code point that needs that many bytes. C0 80 decodes to 0 with
  // length 2, which is below 0x80, so it is refused.
  static constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool ok = cp >= kShortest[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
  if (!ok) return {utf8::kReplacement, 1, false};
  return {cp, len, true};
}

std::string Encode(char32_t cp) {
  std::string out;
  utf8::Append(out, cp);
  return out;
}

void CheckText(std::string_view s) {
  std::u32string points;
  std::string repaired;
  bool valid = true;
  for (std::size_t i = 0; i < s.size();) {
    const RefRune want = ReferenceAt(s, i);
    const utf8::Rune got = utf8::DecodeAt(s, i);
    const auto at = [&] { return "at " + std::to_string(i) + " of " + Quoted(s); };
    Require(got.cp == want.cp && got.len == want.len, "DecodeAt differs from the reference", at);
    // An invalid byte must give 0 here, while DecodeAt reports it as U+FFFD with length 1. A
    // U+FFFD really present in the text has length 3.
    Require(utf8::SequenceAt(s, i) == (want.valid ? want.len : 0),
            "SequenceAt differs from the reference", at);
    if (want.valid) {
      Require(Encode(want.cp) == s.substr(i, want.len), "Append does not give the bytes back", at);
    }
    points += want.cp;
    repaired += want.valid ? std::string(s.substr(i, want.len)) : std::string("\xEF\xBF\xBD");
    valid = valid && want.valid;
    i += want.len;
  }
  Require(utf8::Decode(s) == points, "Decode differs from the reference", QuotedLater(s));
  std::string buf;
  const std::string_view v = utf8::Valid(s, buf);
  Require(v == repaired, "Valid differs from the reference", QuotedLater(s));
  // Compares pointers, not contents: a valid text must come back as a view of s itself, a repaired
  // one as a view of other storage.
  Require(valid == (v.data() == s.data()), "Valid copies a valid text or keeps an invalid one",
          QuotedLater(s));
  Require(utf8::Valid(repaired) == repaired, "a repaired text is not valid", QuotedLater(s));
  std::string_view rest = s;
  for (const char32_t cp : points) {
    Require(utf8::PopCodePoint(rest) == cp, "PopCodePoint differs from Decode",
            [&] { return Quoted(s); });
  }
  Require(rest.empty(), "PopCodePoint leaves bytes over", QuotedLater(s));
}

// Every scalar value encodes to a sequence that decodes to it, of the shortest length.
void CheckEncoding(char32_t cp) {
  // Three input bytes reach 0xFFFFFF, so numbers that are no scalar value are skipped.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  const std::string bytes = Encode(cp);
  const std::size_t len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  Require(bytes.size() == len, "Append writes a sequence of the wrong length", std::to_string(cp));
  const RefRune back = ReferenceAt(bytes, 0);
  Require(back.valid && back.cp == cp && back.len == len, "Append writes a wrong sequence",
          std::to_string(cp));
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  const std::string_view s = AsText(data, size);
  CheckText(s);
  // Big-endian, so 01 F6 00 is U+1F600, four bytes long; one or two bytes left at the end are
  // ignored.
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    CheckEncoding(static_cast<char32_t>(data[i]) << 16 | static_cast<char32_t>(data[i + 1]) << 8 |
                  data[i + 2]);
  }
  return 0;
}
