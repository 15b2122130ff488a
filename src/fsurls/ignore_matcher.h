#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::fsurls {

// An ordered list of gitignore-style rules; the last rule that matches a path decides.
// Rules that plain text decides (names, directories, name starts and ends, anchored paths)
// are looked up in tables; the others run as automata of a few hundred rules each, so that
// a file of many rules costs little more than its text. Built once, then only read: copies
// share the rules and matching is thread-safe.
class IgnoreMatcher {
 public:
  // Compiles the lines in order; lines that are no rule (blank, comments, invalid
  // expressions) are skipped.
  explicit IgnoreMatcher(const std::vector<std::string>& lines);
  // Whether the path (a "/"-separated path text) is ignored.
  bool Match(std::string_view path) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace korvel::fsurls
