#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/settings.h"

// Turning positional arguments into roots and glob patterns.
namespace korvel::cmd {

// Trims white space and removes one leading "./"; nothing else changes.
std::string toSlash(std::string_view s);

// Whether the text holds any of "*?[".
bool hasGlobMeta(std::string_view s);

struct pathRoot {
  std::string path;  // as written, after trimming and toSlash (not cleaned)
  bool isDir = false;
};

struct CheckTargets {
  std::vector<pathRoot> roots;
  std::vector<std::string> globPatterns;
};

// The targets of `check`, printing the two debug lines when debugging, and a warning for each
// target that names nothing and holds no glob character.
CheckTargets ResolveCheckTargets(const std::vector<std::string>& args, DebugLines debug);

}  // namespace korvel::cmd
