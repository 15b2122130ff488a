#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.h"
#include "fsurls/debug_log.h"

// The walk of a collection's root: the entries in order, what the walk can tell of a file
// before it is read, and why it leaves one unread.
namespace korvel::fsurls {

// Files larger than this are skipped, and reading stops once more than this was read.
constexpr std::size_t kMaxFileSize = 2097152;

// The size test of a file, from its own information (not following links). A regular file
// may leave it to the reader, which tests the opened file's size: one system call fewer
// for the walk that has no use for the answer earlier. The information of a file that
// vanished after it was listed cannot be had.
enum class SizeTest { kPassed, kFailed, kOnOpen, kUnknown };

SizeTest TestSize(off_t size);

// Why the walk leaves a file or directory unread: each is told in one debug line, among
// the lines of skipped paths.
enum class Unread { kTooLarge, kBinary, kUnreadable, kUnreadableDirectory, kLinkOutOfRoot };

void DebugUnread(const DebugLog& debug, Unread why, std::string_view path);

// Why a file of the walk with this size test is not read, if it is for its size.
std::optional<Unread> UnreadForSize(SizeTest size);

// Where the walk opens an entry from: a directory it holds open (none: the working directory)
// and the path relative to it. A deep tree's paths grow past what one system call takes, so
// the walk opens a directory of its own wherever the path from the last one held grows longer
// than kAnchorSpan; a path relative to a held directory then stays below
// kAnchorSpan + NAME_MAX + 1, and the walk holds one descriptor per kAnchorSpan bytes of depth.
struct Location {
  std::shared_ptr<const UniqueFd> dir;  // shared with the reading jobs queued below it
  std::string path;

  int DirFd() const { return dir ? dir->Get() : AT_FDCWD; }
};

// One entry as the walk visits it.
struct Entry {
  const std::string& walkPath;
  const Location& at;
  std::string_view name;   // the last element of the walk path
  const std::string& rel;  // relative to the cleaned root
  bool isDir = false;
  SizeTest size = SizeTest::kFailed;  // of a non-directory
  bool failed = false;                // the entry or its directory listing could not be read
  bool linkOutOfRoot = false;         // a symbolic link whose target lies outside the root
};

enum class Next { kContinue, kSkipDir };

// When the size of a regular file found in a listing is tested: by the reader once the file
// is opened (one system call fewer), or while listing, for a visitor that needs the answer
// before the file is read.
enum class RegularFileSize { kTestedOnOpen, kTestedWhileListing };

// Depth first, entries in byte order of their names, never following a symbolic link into
// a directory. A directory that cannot be read is visited a second time, failed. A symbolic
// link below the root is marked when its target, every link resolved, lies outside the root:
// a link planted in a tree must not have a file from elsewhere read as part of it.
class Walker {
 public:
  using Visit = std::function<Next(const Entry&)>;

  Walker(Visit visit, RegularFileSize regularSize)
      : visit_(std::move(visit)), regularSize_(regularSize) {}

  void Walk(const std::string& root);

 private:
  void WalkEntry(const Entry& entry);
  // Whether the path, every link resolved, lies outside the root. A link that leads nowhere
  // (a missing target, a loop, a file taken for a directory) or through a directory that
  // cannot be searched cannot be opened either, and is left to fail as it is read; one that
  // cannot be resolved for any other reason counts as outside.
  bool OutOfRoot(const std::string& path) const;

  Visit visit_;
  const RegularFileSize regularSize_;
  std::optional<std::string> realRoot_;  // the root, every link resolved
};

}  // namespace korvel::fsurls
