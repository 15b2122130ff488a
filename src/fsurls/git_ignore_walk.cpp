#include "fsurls/git_ignore_walk.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <utility>

#include "base/paths.h"

namespace korvel::fsurls {
namespace {

// Whether path lies below dir (both below the base; "" is the base itself).
bool IsBelow(std::string_view path, std::string_view dir) {
  return dir.empty() ||
         (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

}  // namespace

GitIgnoreWalk::GitIgnoreWalk(const GitIgnore& rules, std::string rootRel, const DebugLog& debug)
    : debug_(debug), rootRel_(std::move(rootRel)), exclude_(rules.exclude) {
  if (rules.gitignore) frames_.push_back({"", *rules.gitignore});
  // The directories from the base down to the root, each with its own file. A root that was
  // named is entered even where git would not enter it, as a generated site's directory is
  // left out of git and still checked.
  for (std::size_t end = 0; !rootRel_.empty() && end != std::string::npos;) {
    end = rootRel_.find('/', end + 1);
    const std::string dir = rootRel_.substr(0, end);
    const std::string gi = paths::Join(paths::Join(rules.base, dir), ".gitignore");
    Read(dir, gi, AT_FDCWD, gi);
  }
  kept_ = frames_.size();
}

std::string GitIgnoreWalk::BelowBase(std::string_view rel) const {
  if (rootRel_.empty()) return std::string(rel);
  std::string path = rootRel_;
  path += '/';
  path += rel;
  return path;
}

std::optional<GitIgnoreWalk::Reason> GitIgnoreWalk::Decide(const std::string& path, bool isDir) {
  while (frames_.size() > kept_ && !IsBelow(path, frames_.back().dir)) frames_.pop_back();
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    const std::string_view below = it->dir.empty()
                                       ? std::string_view(path)
                                       : std::string_view(path).substr(it->dir.size() + 1);
    if (const GitRule* rule = it->file.Match(below, isDir)) {
      if (rule->negative) return std::nullopt;
      return Reason{&it->file, rule};
    }
  }
  if (exclude_) {
    if (const GitRule* rule = exclude_->Match(path, isDir); rule && !rule->negative) {
      return Reason{&*exclude_, rule};
    }
  }
  return std::nullopt;
}

std::optional<GitIgnoreWalk::Reason> GitIgnoreWalk::Ignored(std::string_view rel, bool isDir) {
  if (rel == ".") return std::nullopt;
  return Decide(BelowBase(rel), isDir);
}

void GitIgnoreWalk::Enter(std::string_view rel, int dirFd, const std::string& path,
                          std::string_view walkPath) {
  if (rel == ".") return;  // the root's own file was read with those above it
  std::string source(walkPath);
  if (!source.ends_with('/')) source += '/';
  source += ".gitignore";
  Read(BelowBase(rel), std::move(source), dirFd, path + "/.gitignore");
}

void GitIgnoreWalk::Read(std::string dir, std::string source, int dirFd, const std::string& path) {
  std::optional<GitIgnoreFile> file = ReadGitIgnoreFile(source, dirFd, path);
  if (!file) return;
  debug_.Line("::debug:: Reading .gitignore from: {}\n", source);
  frames_.push_back({std::move(dir), std::move(*file)});
}

std::string GitIgnoreWalk::Describe(const Reason& reason) {
  return fmt::format("{}:{}:{}", reason.file->Source(), reason.rule->line, reason.rule->text);
}

}  // namespace korvel::fsurls
