#pragma once

#include <string_view>

#include "base/error.h"

namespace korvel::fsurls {

// Matches a whole "/"-separated path against a glob: "*", "?", "[...]" classes negated by
// "!" or "^", "{a,b}" alternatives, backslash escapes, and "**" as a whole component for any
// number of components. A malformed pattern is an error.
Expected<bool> GlobMatch(std::string_view pattern, std::string_view path);

}  // namespace korvel::fsurls
