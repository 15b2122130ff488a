#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

// The one home for reading, writing and listing files.
namespace korvel::files {

// No bound on what ReadRegularFile takes in.
inline constexpr std::size_t kWholeFile = std::numeric_limits<std::size_t>::max() - 1;

// A regular file open for reading, and its size when it was opened.
struct RegularFile {
  UniqueFd fd;
  off_t size = 0;
};

// Whether opening a file follows a symbolic link in its last element or refuses it.
enum class Links { kFollow, kRefuse };

// Opens name, relative to the open directory dirFd (or AT_FDCWD), following links unless
// told otherwise, without ever blocking on a special file (a named pipe, a device). A file
// that cannot be opened gives the errno of the failure; a special file or a directory gives 0.
std::expected<RegularFile, int> OpenRegularFileAt(int dirFd, const char* name,
                                                  Links links = Links::kFollow);
std::expected<RegularFile, int> OpenRegularFile(const std::string& path);

// The content of a regular file, opened as by OpenRegularFile. Reading stops after limit + 1
// bytes, so a result longer than limit means the file is larger.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t limit = kWholeFile);
std::optional<std::string> ReadRegularFileAt(int dirFd, const char* name, std::size_t limit,
                                             Links links);

// The working directory, or "." when it cannot be determined.
std::string WorkingDirectory();

// The absolute path with every symbolic link resolved, or the errno of the failure.
std::expected<std::string, int> RealPath(const std::string& path);

// Whether the path exists, following symbolic links.
bool PathExists(const std::string& path);

// Whether both paths name one existing file, following symbolic links.
bool SameFile(const std::string& a, const std::string& b);

// Writes the whole text, continuing after short writes and interruptions; a write that makes
// no progress fails with EIO rather than spinning. Errors name path.
Status WriteAll(int fd, std::string_view text, std::string_view path);

// One entry of a directory: its name and its type as the listing gives it (DT_DIR, DT_REG,
// ..., or DT_UNKNOWN when the file system does not tell).
struct DirEntry {
  std::string name;
  unsigned char type;
};

// The entries of a directory other than "." and "..", in byte order of their names. A read
// that fails part way keeps the entries read before it, with its errno in readError.
struct DirListing {
  std::vector<DirEntry> entries;
  int readError = 0;
};

// Lists the open directory dirFd (which stays open and owned by the caller), or the directory
// at path; fails with the errno when the directory cannot be opened.
std::expected<DirListing, int> ListDirectory(int dirFd);
std::expected<DirListing, int> ListDirectory(const std::string& path);

}  // namespace korvel::files
