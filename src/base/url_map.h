#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace korvel {

// URL text -> its distinct source references ("path|line|col"), sorted by byte value.
using UrlMap = std::unordered_map<std::string, std::vector<std::string>>;

}  // namespace korvel
