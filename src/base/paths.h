#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// Lexical path operations on "/"-separated paths. None of them touches the file system.
namespace korvel::paths {

// Shortest lexically equivalent path: drops "." elements and repeated or trailing "/",
// resolves ".." against the element before it ("/.." is "/"); the empty path is ".".
std::string Clean(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; all empty gives "".
std::string Join(std::string_view a, std::string_view b);

// Everything but the last element, cleaned ("." when there is no "/").
std::string Dir(std::string_view path);

// The last element after trailing "/" are removed; "" gives ".", all slashes give "/".
std::string Base(std::string_view path);

// The path that, joined to base, equals target (both cleaned first). Fails when one is
// absolute and the other is not, or when target cannot be reached without knowing the
// working directory (base holds ".." elements that target does not).
Expected<std::string> Rel(std::string_view base, std::string_view target);

bool IsAbs(std::string_view path);

}  // namespace korvel::paths
