#pragma once

#include <string>
#include <string_view>

// UTF-8 decoding and encoding for the terminal's text, without the C library's locale.
namespace korvel::tui::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the sequence at the front of `s` and drops it from `s`, which must not be empty. An
// invalid or incomplete sequence yields U+FFFD and drops one byte.
char32_t PopCodePoint(std::string_view& s);

void Append(std::string& out, char32_t cp);

std::u32string Decode(std::string_view s);

}  // namespace korvel::tui::utf8
