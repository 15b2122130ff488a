#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fsurls/debug_log.h"
#include "fsurls/gitignore.h"

namespace korvel::fsurls {

// The ignore rules that a depth-first walk below a base directory meets, as git applies them:
// the .gitignore of each directory for the paths below it, a deeper file before the ones
// above, then the base's .git/info/exclude; within a file the last matching rule decides. A
// directory that is ignored is not entered, so nothing below it can be re-included.
class GitIgnoreWalk {
 public:
  // The rule that ignores a path, and the file it is in; valid until the next call.
  struct Reason {
    const GitIgnoreFile* file;
    const GitRule* rule;
  };

  // rootRel is the walk's root below the base ("" for the base itself); the .gitignore of each
  // directory on the way, the root included, is read here. The root is never ignored: it was
  // named, so it is walked even where git would not enter it; the rules hold below it.
  GitIgnoreWalk(const GitIgnore& rules, std::string rootRel, const DebugLog& debug);

  // Why git ignores an entry, or none. rel is relative to the walk's root ("." for the root
  // itself); entries come in walk order, each directory before what is below it.
  std::optional<Reason> Ignored(std::string_view rel, bool isDir);

  // Reads the .gitignore of a directory that the walk enters: `path` from the open directory
  // dirFd (AT_FDCWD for the working directory); walkPath names it in debug lines.
  void Enter(std::string_view rel, int dirFd, const std::string& path, std::string_view walkPath);

  // "<file>:<line>:<rule>", as git check-ignore -v names a rule.
  static std::string Describe(const Reason& reason);

 private:
  struct Frame {
    std::string dir;  // below the base, "" for the base itself
    GitIgnoreFile file;
  };

  std::string BelowBase(std::string_view rel) const;
  std::optional<Reason> Decide(const std::string& path, bool isDir);
  void Read(std::string dir, std::string source, int dirFd, const std::string& path);

  const DebugLog& debug_;
  std::string rootRel_;
  std::optional<GitIgnoreFile> exclude_;
  std::vector<Frame> frames_;  // from the base down
  std::size_t kept_ = 0;       // frames at or above the root: they hold for the whole walk
};

}  // namespace korvel::fsurls
