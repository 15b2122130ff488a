#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::fsurls {

// An ordered list of gitignore-style rules; the last rule that matches a path decides.
class IgnoreMatcher {
 public:
  // Compiles the lines in order; lines that are no rule (blank, comments) are skipped.
  explicit IgnoreMatcher(const std::vector<std::string>& lines);
  // Whether the path (a "/"-separated path text) is ignored.
  bool Match(std::string_view path) const;

 private:
  struct Rule;
  std::shared_ptr<const std::vector<Rule>> rules_;
};

// The rules of <root>/.gitignore followed by <root>/.git/info/exclude, or none when neither
// file can be read.
std::optional<IgnoreMatcher> LoadGitIgnore(std::string_view root);

}  // namespace korvel::fsurls
