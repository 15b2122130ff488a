#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url_map.h"

// The lines that a change adds or alters, file by file, as a diff with no context lines
// describes them, and the URLs of a map that stand on one of them.
namespace korvel::fsurls {

// The lines of one file that changed: inclusive ranges of 1-based line numbers, or the whole
// file (a file that is new).
struct FileChanges {
  bool wholeFile = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // in the order of the diff

  bool Covers(std::uint32_t line) const;
};

class ChangedLines {
 public:
  // `top` is the absolute directory the paths of the diff are relative to.
  explicit ChangedLines(std::string top) : top_(std::move(top)) {}

  // Adds the changes that a unified diff without context lines (as `git diff --unified=0`
  // writes it, with the prefixes a/ and b/) makes to files it leaves in place: the lines that
  // its hunks add, by their numbers in the new file. Deleted lines and deleted files add
  // nothing. Quoted paths are unquoted. The error names the first line that does not read.
  Status AddDiff(std::string_view diff);

  // A file that is new as a whole, by its path relative to the top.
  void AddFile(std::string path);

  // The changes of one file by its path relative to the top; null for a file without any.
  const FileChanges* Find(std::string_view path) const;

  // Leaves in `map` the URLs with at least one reference on a changed line and drops the
  // others. Its paths are relative to `baseDir` (absolute) unless absolute themselves. A URL
  // whose references name a file alone (line 0) is kept by its lines in `places`, a second map
  // of the same URLs, when one is given. Returns how many URLs it dropped.
  std::size_t Apply(UrlMap& map, std::string_view baseDir, const UrlMap* places = nullptr) const;

 private:
  // What each path of `map` has changed, by index; null where nothing did.
  std::vector<const FileChanges*> ForPaths(const UrlMap& map, std::string_view baseDir) const;

  std::string top_;
  std::map<std::string, FileChanges, std::less<>> files_;
};

// The text of a path in a diff header without its prefix: a C-quoted one ("b/a\tb.md")
// unquoted, a trailing tab (written after a name with a blank) dropped. None when it does not
// read or lacks the prefix.
std::optional<std::string> DiffPath(std::string_view field, std::string_view prefix);

}  // namespace korvel::fsurls
