#include "fsurls/collect.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsurls/git_ignore_walk.h"
#include "fsurls/glob.h"
#include "fsurls/readers.h"
#include "fsurls/walk.h"

namespace korvel::fsurls {
namespace {

// What one collection decides before it walks.
class Collection {
 public:
  Collection(std::string_view rootPath, const std::vector<std::string>& globs,
             bool respectGitignore, const GitIgnore* gitIgnore, const IgnoreConfig* ignoreConfig,
             const DebugLog& debug)
      : debug_(debug) {
    const std::string root = text::IsBlank(rootPath) ? "." : std::string(rootPath);
    cleanRoot_ = paths::Clean(root);
    struct stat st {};
    isFileRoot_ = ::stat(root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    if (!isFileRoot_ && respectGitignore) LoadGitRules(gitIgnore);
    if (ignoreConfig != nullptr && ignoreConfig->ign) {
      pathIgnore_ = &*ignoreConfig->ign;
      urlPatterns_ = ignoreConfig->urlPatterns;
    } else {
      loadedIgnoreConfig_ = LoadKorvelIgnore(cleanRoot_, debug, ignoreConfig);
      if (loadedIgnoreConfig_.ign) pathIgnore_ = &*loadedIgnoreConfig_.ign;
      urlPatterns_ = loadedIgnoreConfig_.urlPatterns;
    }
    for (const std::string& glob : globs) {
      const std::string_view pattern = text::TrimSpace(glob);
      if (pattern.empty()) continue;
      hasPatterns_ = true;
      // A malformed pattern matches nothing.
      if (Expected<Glob> compiled = Glob::Compile(pattern)) patterns_.push_back(*compiled);
    }
  }

  const std::string& CleanRoot() const { return cleanRoot_; }
  bool IsFileRoot() const { return isFileRoot_; }
  const UrlPatterns& IgnoredURLs() const { return urlPatterns_; }

  // The git rules as the walk of the root meets them; none when they are not respected.
  std::optional<GitIgnoreWalk> GitWalk() const {
    if (!git_) return std::nullopt;
    return std::optional<GitIgnoreWalk>(std::in_place, *git_, gitRootRel_, debug_);
  }

  bool PathIgnored(std::string_view path) const {
    return pathIgnore_ != nullptr && pathIgnore_->Match(path);
  }

  bool ShouldInclude(std::string_view rel) const {
    return !hasPatterns_ || std::any_of(patterns_.begin(), patterns_.end(),
                                        [&](const Glob& g) { return g.Match(rel); });
  }

 private:
  // The rules passed hold when the root lies below their base; otherwise, or without them,
  // the root's own.
  void LoadGitRules(const GitIgnore* passed) {
    if (passed != nullptr) {
      const std::string cwd = files::WorkingDirectory();
      auto absolute = [&](const std::string& p) {
        return paths::IsAbs(p) ? p : paths::Join(cwd, p);
      };
      const Expected<std::string> rel = paths::Rel(absolute(passed->base), absolute(cleanRoot_));
      if (rel && *rel != ".." && !rel->starts_with("../")) {
        git_ = *passed;
        gitRootRel_ = *rel == "." ? "" : *rel;
        return;
      }
    }
    std::optional<GitIgnore> own = LoadGitIgnore(cleanRoot_, debug_);
    git_ = own ? std::move(*own) : GitIgnore{cleanRoot_, std::nullopt, std::nullopt};
  }

  const DebugLog& debug_;
  std::string cleanRoot_;
  bool isFileRoot_ = false;
  std::optional<GitIgnore> git_;
  std::string gitRootRel_;  // the root below the base of git_
  IgnoreConfig loadedIgnoreConfig_;
  const IgnoreMatcher* pathIgnore_ = nullptr;
  UrlPatterns urlPatterns_;
  bool hasPatterns_ = false;
  std::vector<Glob> patterns_;
};

// The walk's answer for an entry it cannot go on with, told in a debug line: a directory that
// could not be read (visited a second time, failed), or a link out of the root.
Next Refused(const Entry& e, const DebugLog& debug) {
  if (e.linkOutOfRoot) {
    DebugUnread(debug, Unread::kLinkOutOfRoot, e.walkPath);
  } else if (e.isDir) {
    DebugUnread(debug, Unread::kUnreadableDirectory, e.walkPath);
  }
  return Next::kContinue;
}

bool IsIgnoreFile(std::string_view name, std::string_view rel) {
  return name == ".korvelignore" || rel == ".korvelignore" || rel.ends_with("/.korvelignore");
}

// The tree of a directory root is the directory. A file named on its own links within the
// working directory it is named from, or within its own directory when it lies outside that.
std::string LocalTreeOf(const Collection& c) {
  const std::string& root = c.CleanRoot();
  if (!c.IsFileRoot()) return root;
  return paths::IsAbs(root) || root == ".." || root.starts_with("../") ? paths::Dir(root) : ".";
}

}  // namespace

Expected<UrlMap> CollectURLsWithIgnoreConfig(std::string_view rootPath,
                                             const std::vector<std::string>& globs,
                                             bool respectGitignore, const GitIgnore* gitIgnore,
                                             const IgnoreConfig* ignoreConfig,
                                             const DebugLog& debug, LocalLinks* local) {
  const Collection c(rootPath, globs, respectGitignore, gitIgnore, ignoreConfig, debug);
  std::optional<GitIgnoreWalk> git = c.GitWalk();
  Extractors extractors(c.IgnoredURLs(), debug, local);
  auto visit = [&](const Entry& e) {
    debug.Path("Walking path", e.walkPath);
    if (e.failed || e.linkOutOfRoot) return Refused(e, debug);
    if (const auto why = git ? git->Ignored(e.rel, e.isDir) : std::nullopt) {
      debug.Skip("::debug:: Ignoring path: {} ({})\n", e.walkPath, GitIgnoreWalk::Describe(*why));
      return e.isDir ? Next::kSkipDir : Next::kContinue;  // git never enters it either
    }
    if (e.isDir && git && e.name != ".git") git->Enter(e.rel, e.at.DirFd(), e.at.path, e.walkPath);
    if (c.PathIgnored(e.walkPath)) {
      debug.Path("Ignoring path", e.walkPath);
      return Next::kContinue;  // a directory the ignore file names is still entered
    }
    if (e.isDir) return e.name == ".git" ? Next::kSkipDir : Next::kContinue;
    if (IsIgnoreFile(e.name, e.rel)) return Next::kContinue;
    std::string rel = c.IsFileRoot() && e.rel == "." ? paths::Base(e.walkPath) : e.rel;
    if (!c.ShouldInclude(rel)) return Next::kContinue;
    if (const std::optional<Unread> why = UnreadForSize(e.size)) {
      DebugUnread(debug, *why, e.walkPath);
      return Next::kContinue;
    }
    extractors.Add(e.at, std::move(rel), e.size, e.walkPath);
    return Next::kContinue;
  };
  Walker(visit, RegularFileSize::kTestedOnOpen).Walk(c.CleanRoot());
  // The paths are relative to the root, or a file root's own name.
  const std::string base = c.IsFileRoot() ? paths::Dir(c.CleanRoot()) : c.CleanRoot();
  return std::move(extractors).Finish({LocalTreeOf(c), base});
}

Expected<UrlMap> CollectURLsProgressWithIgnoreConfig(std::string_view rootPath,
                                                     const std::vector<std::string>& globs,
                                                     bool respectGitignore, const OnFile& onFile,
                                                     const GitIgnore* gitIgnore,
                                                     const IgnoreConfig* ignoreConfig,
                                                     const DebugLog& debug, LocalLinks* local) {
  const Collection c(rootPath, globs, respectGitignore, gitIgnore, ignoreConfig, debug);
  std::optional<GitIgnoreWalk> git = c.GitWalk();
  const std::string cwd = files::WorkingDirectory();
  Extractors extractors(c.IgnoredURLs(), debug, local);
  auto visit = [&](const Entry& e) {
    debug.Path("Walking path", e.walkPath);
    if (e.failed || e.linkOutOfRoot) return Refused(e, debug);
    if (e.isDir && e.name == ".git") return Next::kSkipDir;
    // Relative to the working directory; a relative walk path already is.
    Expected<std::string> rel = paths::Rel(cwd, e.walkPath);
    if (!rel) rel = e.walkPath;
    if (!e.isDir && IsIgnoreFile(e.name, *rel)) return Next::kContinue;
    if (const auto why = git ? git->Ignored(e.rel, e.isDir) : std::nullopt) {
      debug.Skip("::debug:: Ignoring {}: {} ({})\n", e.isDir ? "directory" : "file", *rel,
                 GitIgnoreWalk::Describe(*why));
      return e.isDir ? Next::kSkipDir : Next::kContinue;
    }
    if (e.isDir) {
      if (git) git->Enter(e.rel, e.at.DirFd(), e.at.path, e.walkPath);
      return Next::kContinue;
    }
    if (c.PathIgnored(*rel)) {
      debug.Path("Ignoring file", *rel);
      return Next::kContinue;
    }
    if (!c.ShouldInclude(*rel)) return Next::kContinue;
    if (e.size != SizeTest::kPassed) {
      if (const std::optional<Unread> why = UnreadForSize(e.size)) {
        DebugUnread(debug, *why, e.walkPath);
      }
      return Next::kContinue;
    }
    if (onFile) onFile(*rel);
    extractors.Add(e.at, std::move(*rel), e.size, e.walkPath);
    return Next::kContinue;
  };
  // The progress callback needs the size test before the file is opened.
  Walker(visit, RegularFileSize::kTestedWhileListing).Walk(c.CleanRoot());
  // The paths are relative to the working directory, as the tree is made.
  Expected<std::string> tree = paths::Rel(cwd, LocalTreeOf(c));
  return std::move(extractors).Finish({tree ? *tree : LocalTreeOf(c), ""});
}

Expected<UrlMap> CollectURLsProgress(std::string_view rootPath,
                                     const std::vector<std::string>& globs, bool respectGitignore,
                                     const OnFile& onFile, const DebugLog& debug,
                                     LocalLinks* local) {
  return CollectURLsProgressWithIgnoreConfig(rootPath, globs, respectGitignore, onFile, nullptr,
                                             nullptr, debug, local);
}

}  // namespace korvel::fsurls
