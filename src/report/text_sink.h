#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace korvel::report {

// Where a document is written piece by piece: a file, or a text being built.
using TextSink = std::function<void(std::string_view piece)>;

// The whole document a writer gives to its sink, as one text.
inline std::string Collect(const std::function<void(const TextSink&)>& write) {
  std::string doc;
  write([&doc](std::string_view piece) { doc += piece; });
  return doc;
}

}  // namespace korvel::report
