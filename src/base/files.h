#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

namespace korvel::files {

// No bound on what ReadRegularFile takes in.
inline constexpr std::size_t kWholeFile = std::numeric_limits<std::size_t>::max() - 1;

// The content of a regular file, read without ever blocking on a special file (a named pipe,
// a device): those, like missing and unreadable files, give none. Reading stops after
// limit + 1 bytes, so a result longer than limit means the file is larger.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t limit = kWholeFile);

// Whether the path exists, following symbolic links.
bool PathExists(const std::string& path);

}  // namespace korvel::files
