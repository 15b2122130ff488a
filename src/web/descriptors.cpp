/*
 * Derives the descriptors left by counting the entries of /proc/self/fd and subtracting them from
 * the soft limit.
 */
#include "web/descriptors.h"

#include <sys/resource.h>

#include <filesystem>
#include <system_error>

namespace korvel::web {

std::int64_t FreeDescriptors() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 0;
  std::error_code ec;
  std::int64_t open = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++open;
  }
  if (ec) return 0;
  const auto limit = static_cast<std::int64_t>(files.rlim_cur);
  // A used-up limit still yields 1, because 0 means unknown.
  return limit > open ? limit - open : 1;
}

}  // namespace korvel::web
