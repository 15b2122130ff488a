#include "fsurls/gitignore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/files.h"
#include "base/paths.h"

namespace korvel::fsurls {
namespace {

// Git itself ignores pattern files above this size; reading one counts as a failed read.
constexpr std::size_t kMaxPatternFileBytes = std::size_t{100} << 20;

std::optional<GitIgnoreFile> ReadIgnoreFile(std::string source, int dirFd, const char* name,
                                            files::Links links) {
  const auto content = files::ReadRegularFileAt(dirFd, name, kMaxPatternFileBytes, links);
  if (!content || content->size() > kMaxPatternFileBytes) return std::nullopt;
  return GitIgnoreFile(std::move(source), *content);
}

bool EntryExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<GitIgnoreFile> ReadGitIgnoreFile(std::string source, int dirFd,
                                               const std::string& path) {
  return ReadIgnoreFile(std::move(source), dirFd, path.c_str(), files::Links::kRefuse);
}

std::optional<GitIgnore> LoadGitIgnore(std::string_view root, const DebugLog& debug) {
  const std::string gi = paths::Join(root, ".gitignore");
  const std::string ge = paths::Join(root, ".git/info/exclude");
  GitIgnore rules{paths::Clean(root), std::nullopt, std::nullopt};

  debug.Line("::debug:: Checking for .gitignore at: {}\n", gi);
  const bool hasGitignore = EntryExists(gi);
  if (hasGitignore) {
    debug.Line("::debug:: Reading .gitignore from: {}\n", gi);
    rules.gitignore = ReadGitIgnoreFile(gi, AT_FDCWD, gi);
    debug.Line("::debug:: Checking for .git/info/exclude at: {}\n", ge);
  } else {
    debug.Line("::debug:: .gitignore not found at: {}\n", gi);
  }
  // The exclude file counts without a .gitignore too; its lines are only told of then when
  // it exists, so that a tree without ignore files logs what it always did.
  if (files::PathExists(ge)) {
    debug.Line("::debug:: Reading .git/info/exclude from: {}\n", ge);
    rules.exclude = ReadIgnoreFile(ge, AT_FDCWD, ge.c_str(), files::Links::kFollow);
  } else if (hasGitignore) {
    debug.Line("::debug:: .git/info/exclude not found at: {}\n", ge);
  }

  if (!rules.gitignore && !rules.exclude) {
    if (hasGitignore) debug.Line("::debug:: .gitignore or .git/info/exclude is empty\n");
    return std::nullopt;
  }
  debug.Line("::debug:: Compiling .gitignore and .git/info/exclude\n");
  return rules;
}

}  // namespace korvel::fsurls
