#pragma once

#include <cstdint>

namespace korvel::web {

// The file descriptors this process may still open under its soft limit, or 0 when that
// cannot be told. Read by the command that starts a run, for Config::FreeDescriptors.
std::int64_t FreeDescriptors();

}  // namespace korvel::web
