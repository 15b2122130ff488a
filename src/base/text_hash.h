#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace korvel {

// Hashing for lookups by string_view in tables keyed by string, without making a string first
// (with std::equal_to<> as the key comparison).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace korvel
