#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fsurls/debug_log.h"

namespace korvel::fsurls {

// An ordered list of gitignore-style rules; the last rule that matches a path decides.
// Built once, then only read: copies share the rules and matching is thread-safe.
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

// The rules of <root>/.gitignore followed by <root>/.git/info/exclude, or none when neither
// file can be read (and always none without a .gitignore). A file over 100 MiB counts as
// unreadable, as it does for git.
std::optional<IgnoreMatcher> LoadGitIgnore(std::string_view root, const DebugLog& debug);

}  // namespace korvel::fsurls
