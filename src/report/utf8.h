#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Byte-level UTF-8 checks for text that comes from files and the network.
namespace korvel::report {

// Length of the well-formed UTF-8 sequence that starts at s[i] (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when none starts there.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t i);

// The text with every byte that is not part of a well-formed UTF-8 sequence replaced by
// U+FFFD, one replacement per byte.
std::string ValidUtf8(std::string_view s);

}  // namespace korvel::report
