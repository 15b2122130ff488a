#include "report/result_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include "base/files.h"
#include "base/paths.h"

namespace korvel::report {
namespace {

// Writes reach the file in pieces of about this size.
constexpr std::size_t kBufferSize = 1 << 16;

// Attempts at a name of its own for the new file before giving up.
constexpr int kNameAttempts = 100;

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kRandomDigits = 16;

int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A new file beside path, ".<name>.<random>.tmp", created with mode before the umask; its name
// and descriptor.
Expected<std::pair<std::string, int>> CreateBeside(const std::string& path, mode_t mode) {
  const std::string prefix = paths::Join(paths::Dir(path), "." + paths::Base(path));
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name =
        fmt::format("{}.{:0{}x}{}", prefix, random(), kRandomDigits, kTemporarySuffix);
    const int fd = OpenRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd >= 0) return std::pair(std::move(name), fd);
    if (errno != EEXIST) return std::unexpected(SystemError("open", path, errno));
  }
  return std::unexpected(SystemError("open", path, EEXIST));
}

// Whether the path lies in the system's own trees, where a link such as /dev/stdout,
// /dev/fd/1 or /proc/self/fd/1 names a descriptor of the process, whatever it is open on:
// no scanned tree can plant one there.
bool InSystemTree(std::string_view path) {
  return path.starts_with("/dev/") || path.starts_with("/proc/");
}

}  // namespace

std::optional<std::string> ResultFile::TargetOfTemporary(std::string_view path) {
  const std::string name = paths::Base(path);
  const std::size_t tail = 1 + kRandomDigits + kTemporarySuffix.size();
  if (name.size() <= tail + 1 || !name.starts_with('.') || !name.ends_with(kTemporarySuffix)) {
    return std::nullopt;
  }
  const std::string_view random = std::string_view(name).substr(name.size() - tail, tail);
  if (random.front() != '.' ||
      random.substr(1, kRandomDigits).find_first_not_of("0123456789abcdef") !=
          std::string_view::npos) {
    return std::nullopt;
  }
  return paths::Join(paths::Dir(path), name.substr(1, name.size() - tail - 1));
}

Expected<ResultFile> ResultFile::Create(const std::string& path, Access access) {
  struct stat link {};
  const bool exists = ::lstat(path.c_str(), &link) == 0;
  if (exists && S_ISLNK(link.st_mode) && !InSystemTree(path)) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0 || S_ISREG(target.st_mode)) {
      return Fail(fmt::format("{}: is a symbolic link; not writing through it", path));
    }
  }
  if (exists && !S_ISREG(link.st_mode)) {
    // A pipe, a device, a link to one, or a descriptor's link: written as it is, in place.
    const int mode = access == Access::kReadWrite ? O_RDWR : O_WRONLY;
    const int fd = OpenRetrying(path.c_str(), mode | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return std::unexpected(SystemError("open", path, errno));
    return ResultFile(path, "", fd);
  }
  Expected<std::pair<std::string, int>> created = CreateBeside(path, 0666);
  if (!created) return std::unexpected(created.error());
  ResultFile file(path, std::move(created->first), created->second);
  // The new file takes the place of the old one with its permission bits.
  if (exists && ::fchmod(file.fd_.Get(), link.st_mode & 07777) != 0) {
    return std::unexpected(SystemError("chmod", path, errno));
  }
  return file;
}

ResultFile::ResultFile(ResultFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, {})),
      fd_(std::move(other.fd_)),
      buffer_(std::move(other.buffer_)),
      status_(std::move(other.status_)) {}

ResultFile::~ResultFile() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void ResultFile::Write(std::string_view text) {
  if (!status_) return;
  buffer_.append(text);
  if (buffer_.size() >= kBufferSize) status_ = Flush();
}

Status ResultFile::Flush() {
  const Status written = files::WriteAll(fd_.Get(), buffer_, path_);
  buffer_.clear();
  return written;
}

Status ResultFile::Commit() {
  if (status_) status_ = Flush();
  if (!status_) return status_;
  fd_ = UniqueFd();
  if (temporary_.empty()) return {};
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    return std::unexpected(SystemError("rename", path_, errno));
  }
  temporary_.clear();
  return {};
}

}  // namespace korvel::report
