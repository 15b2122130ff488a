#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 decoding, encoding and repair. Strict: overlong forms, surrogates and values above
// U+10FFFF are invalid. Each byte that starts no valid sequence stands for one U+FFFD.
namespace korvel::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t cp;
  std::size_t len;
};

// Decodes the sequence that starts at s[i] (i < s.size()); an invalid byte gives U+FFFD of
// length 1.
Rune DecodeAt(std::string_view s, std::size_t i);

// Length of the well-formed sequence that starts at s[i], or 0 when none starts there.
std::size_t SequenceAt(std::string_view s, std::size_t i);

// Decodes the sequence at the front of s (not empty) and drops it from s.
char32_t PopCodePoint(std::string_view& s);

void Append(std::string& out, char32_t cp);

std::u32string Decode(std::string_view s);

// Whether every byte of the text belongs to a valid sequence.
bool IsValid(std::string_view text);

// The text itself when it is valid; otherwise a copy in buf with every byte that belongs to
// no valid sequence replaced by U+FFFD.
std::string_view Valid(std::string_view text, std::string& buf);

// The same as a new string.
std::string Valid(std::string_view text);

}  // namespace korvel::utf8
