#include "base/shown_url.h"

#include <algorithm>

namespace korvel {
namespace {

constexpr std::string_view kMask = "***";

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

std::string ShownURL(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0 ||
      !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(sep), IsSchemeChar)) {
    return std::string(url);
  }
  const std::size_t from = sep + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", from), url.size());
  const std::size_t at = url.substr(from, end - from).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::string_view userinfo = url.substr(from, at);
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos || colon + 1 == userinfo.size()) return std::string(url);
  std::string shown(url.substr(0, from + colon + 1));
  shown += kMask;
  shown += url.substr(from + at);
  return shown;
}

}  // namespace korvel
