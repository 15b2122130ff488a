/*
 * Wraps POSIX file calls so that failures come back as values: an errno, an empty optional or a
 * Status with text. Opening and reading by path or by directory descriptor both go through
 * OpenRegularFileAt, which decides what counts as a regular file. Both ListDirectory forms hand
 * their stream to ReadEntries, which closes it. The functions keep no state between calls.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace korvel::files {
namespace {

// Reads the entries of an open directory stream, which it closes.
DirListing ReadEntries(DIR* dir) {
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  DirListing listing;
  while (true) {
    // readdir returns null both at the end and on failure, and only errno tells them apart.
    // Cleared first, it leaves readError at 0 for a complete listing; after a failure the entries
    // read so far are kept.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      listing.readError = errno;
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    listing.entries.push_back({std::string(name), d->d_type});
  }
  // readdir promises no order. Names compare by byte, so "B" sorts before "a".
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return listing;
}

}  // namespace

std::expected<RegularFile, int> OpenRegularFileAt(int dirFd, const char* name, Links links) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. O_NOFOLLOW refuses a link
  // only as the last component of name.
  const int flags =
      O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == Links::kRefuse ? O_NOFOLLOW : 0);
  UniqueFd fd(::openat(dirFd, name, flags));
  if (!fd.Valid()) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return std::unexpected(errno);
  // Error 0 means the open succeeded but found something other than a regular file. Checking the
  // descriptor rather than the name ensures the test applies to the file actually opened.
  if (!S_ISREG(st.st_mode)) return std::unexpected(0);
  return RegularFile{std::move(fd), st.st_size};
}

std::expected<RegularFile, int> OpenRegularFile(const std::string& path) {
  return OpenRegularFileAt(AT_FDCWD, path.c_str());
}

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t limit) {
  return ReadRegularFileAt(AT_FDCWD, path.c_str(), limit, Links::kFollow);
}

std::optional<std::string> ReadRegularFileAt(int dirFd, const char* name, std::size_t limit,
                                             Links links) {
  const std::expected<RegularFile, int> file = OpenRegularFileAt(dirFd, name, links);
  if (!file) return std::nullopt;
  std::string content;
  char buf[65536];
  // Reads at most one byte past the limit, so a longer file shows: with a limit of 10, a result of
  // 11 bytes means there was more.
  while (content.size() <= limit) {
    const std::size_t want = std::min(sizeof buf, limit + 1 - content.size());
    const ssize_t n = ::read(file->fd.Get(), buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

std::string WorkingDirectory() {
  std::string buf(PATH_MAX, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return ".";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

std::expected<std::string, int> RealPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
  if (!real) return std::unexpected(errno);
  return std::string(real.get());
}

// stat follows links, so a dangling link counts as absent, as does a path that cannot be examined.
bool PathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

Status WriteAll(int fd, std::string_view text, std::string_view path) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("write", path, errno));
    }
    // Without this, a write that makes no progress would loop forever.
    if (n == 0) return std::unexpected(SystemError("write", path, EIO));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The copy shares its read position with dirFd, so the rewind is needed to list from the start
// after an earlier listing.
std::expected<DirListing, int> ListDirectory(int dirFd) {
  // The stream owns the descriptor it is given, so it gets a copy.
  const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(copy);
    return std::unexpected(err);
  }
  ::rewinddir(dir);
  return ReadEntries(dir);
}

std::expected<DirListing, int> ListDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(errno);
  return ReadEntries(dir);
}

}  // namespace korvel::files
