#pragma once

#include <nlohmann/json.hpp>
#include <string>

// JSON text in the program's house style, shared by every file the program writes.
namespace korvel::report {

// The value as text: two-space indentation with every element and member on a line of its
// own, ": " after each key, empty arrays and objects as [] and {}, and in strings "<", ">",
// "&", U+2028 and U+2029 as \u003c, \u003e, \u0026, \u2028 and \u2029. Bytes that are not
// well-formed UTF-8 (in values and keys) are replaced, each by U+FFFD. No final line feed.
std::string ToJsonText(const nlohmann::ordered_json& value);

}  // namespace korvel::report
