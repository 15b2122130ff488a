#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/settings.h"

namespace korvel::cmd {

// The `check` action: scan the targets, check every URL, write the files, publish, summarise.
Status CheckAction(const Settings& settings, const std::vector<std::string>& args);

}  // namespace korvel::cmd
