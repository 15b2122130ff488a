#include "fsurls/document.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace korvel::fsurls {
namespace {

TEST(HeadingAnchor, FollowsTheRulesOfRenderedHeadings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Building from Source", "building-from-source"},
      {"What's new in 2.0?", "whats-new-in-20"},
      {"snake_case and kebab-case", "snake_case-and-kebab-case"},
      {"A  B", "a--b"},
      {"C++ & Rust (2024)", "c--rust-2024"},
      {"Über Änderungen", "über-änderungen"},
      {"Привет Мир", "привет-мир"},
      {"日本語", "日本語"},
      {"Emoji 🎉 — done…", "emoji---done"},
      {"...", ""},
  };
  for (const auto& [text, anchor] : cases) EXPECT_EQ(HeadingAnchor(text), anchor) << text;
}

TEST(DocumentAnchors, RepeatedHeadingsAreNumberedAndHtmlNamesCount) {
  const std::string md =
      "# Usage\n\nUsage\n=====\n\n## `code` *in* [a link](x.md)\n\n## Usage\n\n"
      "<a name=\"custom\"></a>\n\nText <span id=\"inline\">x</span>.\n\n"
      "```\n# not a heading\n```\n\n### ![icon](i.png) Title\n";
  EXPECT_EQ(DocumentAnchors(md, DocumentKind::kMarkdown),
            (std::vector<std::string>{"usage", "usage-1", "code-in-a-link", "usage-2", "custom",
                                      "inline", "-title"}));
  EXPECT_EQ(DocumentAnchors("<h1 id=top>x</h1><a name='n'>y</a>", DocumentKind::kHtml),
            (std::vector<std::string>{"top", "n"}));
  EXPECT_TRUE(DocumentAnchors("# Heading\n", DocumentKind::kOther).empty());
}

std::vector<std::pair<std::size_t, std::string>> Links(std::string_view content,
                                                       DocumentKind kind) {
  std::vector<std::pair<std::size_t, std::string>> out;
  for (const DocumentLink& l : DocumentLinks(content, kind)) out.emplace_back(l.offset, l.target);
  return out;
}

TEST(DocumentLinks, MarkdownLinksImagesDefinitionsAndHtmlButNoCode) {
  const std::string md =
      "[a](one.md) ![b](img/two.png)\n"                 // 0, 17
      "`[c](span.md)` [d][ref] <https://x.example/>\n"  // reference: at its definition
      "\n```\n[e](fenced.md)\n```\n\n"
      "    [f](indented.md)\n\n"
      "<div><a href=\"three.html\">g</a></div>\n\n"  // an HTML block
      "Text <img src='four.svg'> and [h](a\\_b.md).\n\n"
      "[ref]: five.md\n";
  const std::size_t block = md.find("three.html");
  const std::size_t inlineHtml = md.find("four.svg");
  const std::size_t escaped = md.find("[h]") + 1;  // a decoded target: at the text it links
  const std::size_t definition = md.find("five.md");
  EXPECT_EQ(Links(md, DocumentKind::kMarkdown),
            (std::vector<std::pair<std::size_t, std::string>>{
                {4, "one.md"},
                {17, "img/two.png"},
                {md.find("https://x.example/"), "https://x.example/"},
                {block, "three.html"},
                {inlineHtml, "four.svg"},
                {escaped, "a_b.md"},
                {definition, "five.md"},
            }))
      << "the autolink's target is listed: the caller drops it for its scheme";
}

TEST(DocumentLinks, HtmlHrefAndSrcWithReferencesDecoded) {
  const std::string html = "<a href=\"a.html?x=1&amp;y=2\">x</a><script src=b.js></script>";
  EXPECT_EQ(Links(html, DocumentKind::kHtml),
            (std::vector<std::pair<std::size_t, std::string>>{
                {html.find("a.html"), "a.html?x=1&y=2"}, {html.find("b.js"), "b.js"}}));
  EXPECT_TRUE(Links("no link here\n", DocumentKind::kMarkdown).empty());
}

TEST(DocumentLinks, HtmlNestedBeyondWhatAnyPageHoldsIsNotRead) {
  auto nested = [](std::size_t depth) {
    std::string html;
    for (std::size_t i = 0; i < depth; ++i) html += "<div><br><p>";
    return html + "<a href=\"x.html\">x</a>";
  };
  EXPECT_EQ(DocumentLinks(nested(5000), DocumentKind::kHtml).size(), 1U);
  EXPECT_TRUE(DocumentLinks(nested(30000), DocumentKind::kHtml).empty());
  EXPECT_TRUE(DocumentLinks(nested(30000), DocumentKind::kMarkdown).empty());
}

}  // namespace
}  // namespace korvel::fsurls
