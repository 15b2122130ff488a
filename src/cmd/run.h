#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace korvel::cmd {

// The `run` action: resolve one root and glob patterns and hand them to the terminal mode.
Status RunAction(const std::vector<std::string>& args);

}  // namespace korvel::cmd
