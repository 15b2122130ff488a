#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A URL's fragment checked against the names its HTML page gives to fragments.
namespace korvel::web {

// The names of a page that a fragment can point to (its id and name attributes), sorted and
// each once.
using PageAnchors = std::vector<std::string>;

// The anchors of an HTML page's text.
std::shared_ptr<const PageAnchors> AnchorsOfPage(std::string_view html);

// Whether a Content-Type value names HTML (text/html or application/xhtml+xml, any parameters).
bool IsHtmlType(std::string_view contentType);

// The fragment of a URL, as written after its first "#"; none when it has no fragment or an
// empty one.
std::optional<std::string_view> FragmentOf(std::string_view url);

// Whether `fragment` (as written, percent-escapes allowed) points into the page of `url`:
// a text fragment (":~:text=...") always does, and only what comes before a ":~:" counts;
// otherwise it must be one of the anchors, as
// written or decoded, or, on a github.com page, "user-content-" followed by it (how GitHub
// renders the headings of Markdown). "top" names the top of any page.
bool FragmentFound(std::string_view url, std::string_view fragment, const PageAnchors& anchors);

}  // namespace korvel::web
