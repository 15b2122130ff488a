#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text helpers shared by every unit.
namespace korvel::text {

// Removes leading and trailing Unicode white space (UTF-8; invalid bytes are not space).
std::string_view TrimSpace(std::string_view s);

// True when the text is empty after TrimSpace.
bool IsBlank(std::string_view s);

// Splits at every occurrence of sep; n separators give n + 1 pieces.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);

// ASCII lower-casing; other bytes are kept.
std::string AsciiLower(std::string_view s);

// Equality under simple case folding (ASCII letters plus the folds that reach them).
bool EqualFold(std::string_view a, std::string_view b);

// Whether a byte is a C0 control character other than tab (line feed, carriage return and
// escape included) or DEL: in text from outside, such a byte could break a line, move a
// cursor or start an escape sequence wherever the text is shown.
bool IsControl(char c);

// Every byte that IsControl replaced by U+FFFD; everything else kept byte for byte.
std::string ReplaceControls(std::string_view s);

// Every "%" with two hexadecimal digits as the byte they stand for; any other "%" as it is.
std::string PercentDecode(std::string_view s);

}  // namespace korvel::text
