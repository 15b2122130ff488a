#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"

namespace korvel::report {

// A file the program writes its results to, whole or not at all. The text goes to a new file
// in the target's directory, which is renamed over the target only once all of it was
// written, with the target's permission bits (a new target's are 0666 before the process's
// file-creation mask): a run stopped part way leaves the last good file as it was. A target
// that is no regular file, such as a named pipe or /dev/stdout, is written in place as it is
// opened, and so is a link under /dev or /proc (/dev/stdout names the process's output, even
// when that is a regular file). Any other symbolic link to a regular file, or one that leads
// nowhere, is refused and left as it is, so that a link planted in a scanned tree cannot
// redirect the write.
class ResultFile {
 public:
  // The target that `path` is the new file of, by its name ".<target name>.<16 hex>.tmp" in
  // the target's directory; none for any other name. A watcher ignores such a file as it
  // ignores the target.
  static std::optional<std::string> TargetOfTemporary(std::string_view path);

  // How a target written in place is opened: read and write access opens a named pipe
  // without waiting for a reader.
  enum class Access { kWriteOnly, kReadWrite };

  static Expected<ResultFile> Create(const std::string& path, Access access);

  ResultFile(ResultFile&& other) noexcept;
  ResultFile& operator=(ResultFile&&) = delete;
  // Removes the new file when Commit did not put it in place.
  ~ResultFile();

  // Appends text, held in a buffer of modest size; the first error is kept for Commit.
  void Write(std::string_view text);

  // Writes what is held and puts the file in place; the first error of the whole write.
  Status Commit();

 private:
  ResultFile(std::string path, std::string temporary, int fd)
      : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}

  Status Flush();

  std::string path_;
  std::string temporary_;  // empty for a target written in place
  UniqueFd fd_;
  std::string buffer_;
  Status status_;
};

}  // namespace korvel::report
