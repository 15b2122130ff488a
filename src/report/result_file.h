#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"

namespace korvel::report {

// A file the program writes its results to: created, or truncated when it exists, with the
// permission bits 0666 before the process's file-creation mask. Closed when destroyed; an
// error on closing is of no interest once the content is written.
class ResultFile {
 public:
  enum class Access { WriteOnly, ReadWrite };

  static Expected<ResultFile> Create(const std::string& path, Access access);

  // Writes the whole text in one go (continuing after a short write).
  Status Write(std::string_view text);

 private:
  ResultFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  UniqueFd fd_;
};

}  // namespace korvel::report
