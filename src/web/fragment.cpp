/*
 * Prepares a page's anchor names for lookup and decides whether a URL's fragment matches one of
 * them. AnchorsOfPage sorts the names once, and FragmentFound then runs binary searches on that
 * list, so it must be given a sorted one. The checks go from the exact text to looser forms, and
 * the first match ends them.
 */
#include "web/fragment.h"

#include <algorithm>

#include "base/html.h"
#include "base/text.h"

namespace korvel::web {
namespace {

// The host of an absolute URL, lower-cased, without user information or port.
std::string HostOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest = rest.substr(at + 1);
  }
  // A bracketed IPv6 address is full of colons, so cutting at the first would break it.
  if (!rest.starts_with('[')) rest = rest.substr(0, rest.find(':'));
  return text::AsciiLower(rest);
}

bool IsGitHub(std::string_view url) {
  const std::string host = HostOf(url);
  return host == "github.com" || host == "www.github.com";
}

bool Has(const PageAnchors& anchors, std::string_view name) {
  return std::binary_search(anchors.begin(), anchors.end(), name, std::less<>());
}

}  // namespace

std::shared_ptr<const PageAnchors> AnchorsOfPage(std::string_view html) {
  PageAnchors anchors = html::Anchors(html);
  std::sort(anchors.begin(), anchors.end());
  anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
  return std::make_shared<const PageAnchors>(std::move(anchors));
}

bool IsHtmlType(std::string_view contentType) {
  const std::string type =
      text::AsciiLower(text::TrimSpace(contentType.substr(0, contentType.find(';'))));
  return type == "text/html" || type == "application/xhtml+xml";
}

std::optional<std::string_view> FragmentOf(std::string_view url) {
  const std::size_t hash = url.find('#');
  if (hash == std::string_view::npos || hash + 1 == url.size()) return std::nullopt;
  return url.substr(hash + 1);
}

bool FragmentFound(std::string_view url, std::string_view fragment, const PageAnchors& anchors) {
  // A fragment directive may follow the fragment proper; only the part before it names an
  // element.
  fragment = fragment.substr(0, fragment.find(":~:"));
  // ":~:text=word" leaves nothing here and passes, while "intro:~:text=word" goes on as "intro".
  if (fragment.empty()) return true;
  const std::string decoded = text::PercentDecode(fragment);
  if (Has(anchors, fragment) || Has(anchors, decoded)) return true;
  // On such a page "#install" is also found as "user-content-install".
  if (IsGitHub(url) && Has(anchors, "user-content-" + decoded)) return true;
  return text::AsciiLower(decoded) == "top";
}

}  // namespace korvel::web
