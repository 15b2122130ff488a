#include "report/result_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace korvel::report {
namespace {

std::unexpected<Error> SystemError(std::string_view op, std::string_view path, int err) {
  return Fail(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

}  // namespace

Expected<ResultFile> ResultFile::Create(const std::string& path, Access access) {
  const int mode = access == Access::ReadWrite ? O_RDWR : O_WRONLY;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), mode | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SystemError("open", path, errno);
  return ResultFile(path, fd);
}

Status ResultFile::Write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd_.Get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("write", path_, errno);
    }
    if (n == 0) return SystemError("write", path_, EIO);  // no progress: never spin
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace korvel::report
