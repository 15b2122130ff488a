/*
 * Walks a directory tree depth first and hands each entry to the visit callback, a directory
 * before its children. The callback's answer steers the walk: kSkipDir on a directory leaves its
 * contents unread. An entry carries a walk path and a reference path as well as the Location by
 * which it is opened. Size tests and link checks are made on the way and passed along as results,
 * so that the callback can act on them.
 */
#include "fsurls/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/paths.h"

namespace korvel::fsurls {
namespace {

std::string UnreadReason(Unread why) {
  switch (why) {
    case Unread::kTooLarge:
      return fmt::format("Skipping file over the size limit of {} bytes", kMaxFileSize);
    case Unread::kBinary:
      return "Skipping binary file (it holds NUL bytes, as UTF-16 text does)";
    case Unread::kUnreadable:
      return "Skipping file that cannot be read";
    case Unread::kUnreadableDirectory:
      return "Skipping directory that cannot be read";
    case Unread::kLinkOutOfRoot:
      return "Not following symbolic link to a target outside the root";
  }
  return {};
}

constexpr std::size_t kAnchorSpan = 1024;

// A dir of "." adds nothing: "." and "a" give "a", while "a" and "b" give "a/b" and "/" and "a"
// give "/a". dir must not be empty.
std::string JoinName(const std::string& dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  std::string out = dir;
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

struct DirEntry {
  std::string name;
  bool isDir;
  SizeTest size;
  bool isLink = false;
};

// The entries of a directory in byte order of their names; failed when the directory
// could not be read (entries read before a failure are kept).
struct Listing {
  std::vector<DirEntry> entries;
  bool failed = false;
};

// The directory at `at`, opened and held when its path from the last directory held has
// grown long; where it cannot be opened, reading it fails as it would by its path.
Location Held(const Location& at) {
  if (at.path.size() <= kAnchorSpan) return at;
  UniqueFd dir(::openat(at.DirFd(), at.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return at;
  // The path starts again at ".", and children copy the shared descriptor, which stays open as
  // long as one Location still refers to it.
  return Location{std::make_shared<const UniqueFd>(std::move(dir)), "."};
}

// The information of a file is read here, relative to its open directory, rather than by
// its path when it is visited.
Listing ReadDirectory(const Location& at, RegularFileSize regularSize) {
  Listing listing;
  const UniqueFd dir(::openat(at.DirFd(), at.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::expected<files::DirListing, int> listed =
      dir.Valid() ? files::ListDirectory(dir.Get()) : std::unexpected(errno);
  if (!listed) {
    listing.failed = true;
    return listing;
  }
  listing.failed = listed->readError != 0;
  for (files::DirEntry& d : listed->entries) {
    DirEntry entry{std::move(d.name), d.type == DT_DIR, SizeTest::kOnOpen};
    // A type the listing could not tell goes through fstatat, and so does a link.
    // AT_SYMLINK_NOFOLLOW describes the link itself, so a link to a directory is not descended
    // into.
    if (!entry.isDir && !(regularSize == RegularFileSize::kTestedOnOpen && d.type == DT_REG)) {
      struct stat st {};
      if (::fstatat(dir.Get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.isDir = S_ISDIR(st.st_mode);  // when the listing did not tell
        entry.isLink = S_ISLNK(st.st_mode);
        entry.size = TestSize(st.st_size);
      } else {
        entry.size = SizeTest::kUnknown;
      }
    }
    listing.entries.push_back(std::move(entry));
  }
  return listing;
}

}  // namespace

SizeTest TestSize(off_t size) {
  return size <= static_cast<off_t>(kMaxFileSize) ? SizeTest::kPassed : SizeTest::kFailed;
}

void DebugUnread(const DebugLog& debug, Unread why, std::string_view path) {
  debug.Skip("::debug:: {}: {}\n", UnreadReason(why), path);
}

// A size left to kOnOpen gives no reason yet; ContentBuffer::Read may still refuse the file once
// it is open.
std::optional<Unread> UnreadForSize(SizeTest size) {
  if (size == SizeTest::kFailed) return Unread::kTooLarge;
  if (size == SizeTest::kUnknown) return Unread::kUnreadable;
  return std::nullopt;
}

void Walker::Walk(const std::string& root) {
  if (std::expected<std::string, int> real = files::RealPath(root)) realRoot_ = std::move(*real);
  const std::string base = paths::Base(root);
  const std::string rel = ".";
  const Location at{nullptr, root};
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    visit_(Entry{root, at, base, rel, false, SizeTest::kFailed, true});
    return;
  }
  WalkEntry(Entry{root, at, base, rel, S_ISDIR(st.st_mode), TestSize(st.st_size)});
}

void Walker::WalkEntry(const Entry& entry) {
  if (visit_(entry) == Next::kSkipDir || !entry.isDir) return;
  const Location here = Held(entry.at);
  const Listing listing = ReadDirectory(here, regularSize_);
  // A directory that fails is visited a second time, now marked as failed; unless that visit
  // answers kSkipDir, the entries read before the failure are still walked.
  if (listing.failed && visit_(Entry{entry.walkPath, entry.at, entry.name, entry.rel, entry.isDir,
                                     SizeTest::kFailed, true}) == Next::kSkipDir) {
    return;
  }
  for (const DirEntry& child : listing.entries) {
    const std::string walkPath = JoinName(entry.walkPath, child.name);
    const Location at{here.dir, JoinName(here.path, child.name)};
    const std::string rel = JoinName(entry.rel, child.name);
    const bool outOfRoot = child.isLink && OutOfRoot(walkPath);
    WalkEntry(Entry{walkPath, at, child.name, rel, child.isDir, child.size, false, outOfRoot});
  }
}

bool Walker::OutOfRoot(const std::string& path) const {
  const std::expected<std::string, int> real = files::RealPath(path);
  if (!real) {
    const int e = real.error();
    // A dangling, looping or unreachable target does not count as outside; any other failure does.
    return e != ENOENT && e != ELOOP && e != ENOTDIR && e != EACCES;
  }
  // Without a resolved root, no target can be shown to lie inside it.
  if (!realRoot_) return true;
  const std::string& root = *realRoot_;
  // The character after the prefix decides: with root "/srv/a", "/srv/a/x" is inside, but
  // "/srv/ab" has 'b' at index 6 and is outside. A root of "/" needs its own case, as its slash is
  // already part of the prefix.
  return !(real->starts_with(root) &&
           (real->size() == root.size() || root == "/" || (*real)[root.size()] == '/'));
}

}  // namespace korvel::fsurls
