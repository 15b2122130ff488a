#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// One pattern of a git ignore file, read as git reads it.
namespace korvel::fsurls {

struct GitPattern {
  std::string text;             // without a leading "!" and one trailing "/"
  std::size_t literalHead = 0;  // bytes of text before the first "*", "?", "[" or "\"
  bool negative = false;        // "!": re-includes what it matches
  bool directoryOnly = false;   // a trailing "/": matches directories only
  bool nameOnly = false;        // no "/" left: matches the last element at any depth
};

// The pattern of a line that is neither empty nor a comment, its trailing spaces already
// removed.
GitPattern ParseGitPattern(std::string_view line);

// The expression, for RE2 in Latin-1 (every byte one character) matched against the whole
// text, of what the pattern matches: the last element for a pattern of the name only,
// otherwise the path below the ignore file's directory. None when the pattern can never
// match: a class left open or naming an unknown character class, or a trailing "\".
std::optional<std::string> GitPatternExpression(const GitPattern& pattern);

}  // namespace korvel::fsurls
