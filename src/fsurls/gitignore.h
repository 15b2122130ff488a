#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fsurls/debug_log.h"
#include "fsurls/git_ignore_file.h"

namespace korvel::fsurls {

// The ignore files of a base directory: its .gitignore and its .git/info/exclude, each when
// it was read. The .gitignore files below the base are read as a walk enters their
// directories (GitIgnoreWalk).
struct GitIgnore {
  std::string base;  // cleaned
  std::optional<GitIgnoreFile> gitignore;
  std::optional<GitIgnoreFile> exclude;
};

// The ignore files of root, or none when neither can be read. A .gitignore that is a symbolic
// link is not followed, as git does not follow one; a file over 100 MiB counts as unreadable,
// as it does for git.
std::optional<GitIgnore> LoadGitIgnore(std::string_view root, const DebugLog& debug);

// The .gitignore of a directory, named by its path and opened from an open directory
// (AT_FDCWD for the working directory) by the path relative to it; none when it cannot be read.
std::optional<GitIgnoreFile> ReadGitIgnoreFile(std::string source, int dirFd,
                                               const std::string& path);

}  // namespace korvel::fsurls
