/*
 * Opens a result file and keeps its path beside the owned descriptor, so a later write can pass
 * both on.
 */
#include "report/result_file.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "base/files.h"

namespace korvel::report {
Expected<ResultFile> ResultFile::Create(const std::string& path, Access access) {
  const int mode = access == Access::ReadWrite ? O_RDWR : O_WRONLY;
  int fd = -1;
  // A signal can interrupt open, so EINTR leads to another try instead of an error.
  do {
    fd = ::open(path.c_str(), mode | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(SystemError("open", path, errno));
  return ResultFile(path, fd);
}

Status ResultFile::Write(std::string_view text) {
  return files::WriteAll(fd_.Get(), text, path_);
}

}  // namespace korvel::report
