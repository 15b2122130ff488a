/*
 * Checks how a URL's fragment is looked up in a page. AnchorsOfPage collects the page's names
 * once, and FragmentFound then tests a fragment against them, with the page's URL deciding which
 * host rules apply.
 */
#include "web/fragment.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel::web {
namespace {

TEST(Fragment, FoundAmongThePagesNamesUnderTheRulesOfItsHost) {
  const std::shared_ptr<const PageAnchors> anchors = AnchorsOfPage(
      "<h2 id=\"user-content-install\">Install</h2><a name=\"old\"></a><p id=\"a b\">"
      "<div id=\"intro\"></div><div id=\"intro\"></div>");
  // Both id and name attributes count, and the repeated "intro" is held once.
  EXPECT_EQ(*anchors, (PageAnchors{"a b", "intro", "old", "user-content-install"}));
  struct Case {
    std::string url;
    std::string fragment;
    bool found;
  };
  // On github.com "install" also matches "user-content-install"; case, port, user and www do not
  // matter, but the name must be the whole host. Fragments are percent-decoded and case matters,
  // except for "top". Text from ":~:" on is cut off, so "old:~:text=x" needs only "old".
  const Case cases[] = {
      {"https://github.com/o/r", "install", true},
      {"https://GitHub.com:443/o/r", "install", true},
      {"https://www.github.com/o/r", "install", true},
      {"https://user@github.com/o/r", "install", true},
      {"https://example.test/o/r", "install", false},
      {"https://github.com.example.test/o/r", "install", false},
      {"https://example.test/github.com", "install", false},
      {"https://github.com/o/r", "user-content-install", true},
      {"https://github.com/o/r", "missing", false},
      {"https://example.test/", "old", true},
      {"https://example.test/", "a%20b", true},
      {"https://example.test/", "Intro", false},
      {"https://example.test/", ":~:text=anything", true},
      {"https://example.test/", "old:~:text=x", true},
      {"https://example.test/", "gone:~:text=x", false},
      {"https://example.test/", "top", true},
      {"https://example.test/", "TOP", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FragmentFound(c.url, c.fragment, *anchors), c.found) << c.url << " #" << c.fragment;
  }
}

TEST(Fragment, OfAUrlAndHtmlByContentType) {
  // The fragment starts after the first #, and later ones belong to it.
  EXPECT_EQ(FragmentOf("https://h/p#a#b"), "a#b");
  EXPECT_EQ(FragmentOf("https://h/p#"), std::nullopt);
  EXPECT_EQ(FragmentOf("https://h/p"), std::nullopt);
  for (const std::string_view type :
       {"text/html", "Text/HTML; charset=utf-8", " text/html ;x", "application/xhtml+xml"}) {
    // Only the part before the semicolon counts, without surrounding spaces or case.
    EXPECT_TRUE(IsHtmlType(type)) << type;
  }
  for (const std::string_view type : {"", "text/plain", "text/htmlx", "application/json"}) {
    EXPECT_FALSE(IsHtmlType(type)) << type;
  }
}

}  // namespace
}  // namespace korvel::web
