#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace re2 {
class RE2;
}

namespace korvel::fsurls {

// A glob compiled once and matched against whole "/"-separated paths:
// - "*" matches any run of characters other than "/", "?" one character other than "/";
// - "[...]" is a class of characters other than "/", negated by a leading "!" or "^", with
//   ranges written "a-z" (a "-" that cannot form a range is a member); "{a,b}" gives
//   alternatives (nested, possibly empty);
// - a backslash escapes the next character;
// - "**" standing as a whole path component matches zero or more components ("a/**/b"
//   matches "a/b"), and at the end it matches everything below, and the name itself
//   ("a/**" matches "a"); elsewhere "**" acts as "*".
// Characters are UTF-8 code points; a byte that is not part of valid UTF-8 counts as one
// character, U+FFFD.
// A copy shares the compiled form; matching is thread-safe.
class Glob {
 public:
  // Fails for a malformed pattern: an unterminated class or alternative, an empty class
  // ("[]" or "[!]"), a trailing backslash, alternatives nested more than 64 deep.
  static Expected<Glob> Compile(std::string_view pattern);

  bool Match(std::string_view path) const;

 private:
  explicit Glob(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}
  std::shared_ptr<const re2::RE2> re_;
};

// Compiles the pattern and matches it against the path; a malformed pattern is an error.
Expected<bool> GlobMatch(std::string_view pattern, std::string_view path);

// The glob as an RE2 expression (UTF-8, without anchors, "." matching a newline via an
// inline flag) for embedding in a larger expression. The text it is matched against must be
// made valid with utf8::Valid first.
Expected<std::string> GlobToRegex(std::string_view pattern);

}  // namespace korvel::fsurls
