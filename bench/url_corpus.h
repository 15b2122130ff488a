/*
 * Builds test text from one seeded random generator. Document appends whole blocks until the
 * requested size is reached, using MarkdownBlock or HtmlBlock for the entire document; these mix
 * fixed markup with words from Prose and addresses from Url, and each random choice goes through
 * Pick. The generator's state carries over between calls, so a document depends on the seed and on
 * the calls before it: repeating a corpus needs the same sizes and flags in the same order.
 */
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Generated Markdown and HTML documents of the kind a repository holds: prose, headings,
// lists, code, tables, and links in every form the extraction knows, about one URL per 200
// bytes. Deterministic for a given seed.
namespace korvel::bench {

class UrlCorpus {
 public:
  explicit UrlCorpus(unsigned seed) : rng_(seed) {}

  // One document of about size bytes; Markdown or HTML.
  std::string Document(std::size_t size, bool html) {
    std::string doc;
    // The loop stops after the first block that reaches size and never cuts one, so the text can
    // run past it; the extra 512 bytes leave room for that and the closing tags. In HTML the
    // 63-byte head counts towards size, the 16-byte tail does not.
    doc.reserve(size + 512);
    if (html) doc += "<!doctype html>\n<html>\n<head><title>Page</title></head>\n<body>\n";
    while (doc.size() < size) html ? HtmlBlock(doc) : MarkdownBlock(doc);
    if (html) doc += "</body>\n</html>\n";
    return doc;
  }

 private:
  // Both bounds are inclusive, hence n - 1: Pick(5) gives 0 to 4. n must be at least 1, since 0 -
  // 1 wraps to the largest size_t.
  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  std::string_view Word() {
    static constexpr std::string_view kWords[] = {
        "the",    "request", "returns", "a",       "list",     "of",      "items",  "and",
        "server", "config",  "option",  "value",   "should",   "be",      "set",    "when",
        "build",  "release", "version", "support", "install",  "package", "module", "file",
        "for",    "with",    "using",   "see",     "example",  "default", "is",     "to",
        "in",     "this",    "page",    "data",    "function", "error",   "cache",  "timeout",
        "(note)", "e.g.",    "i.e.,",   "50%",     "x=1",      "a:b",     "time:",  "re-run"};
    return kWords[Pick(std::size(kWords))];
  }

  void Prose(std::string& out, std::size_t words) {
    for (std::size_t i = 0; i < words; ++i) {
      if (i > 0) out += ' ';
      out += Word();
    }
  }

  std::string Url() {
    static constexpr std::string_view kHosts[] = {
        "example.com",        "docs.example.org", "api.example.net", "cdn.example.com",
        "github.example.com", "en.example.org",   "www.example.io",  "status.example.dev"};
    static constexpr std::string_view kPaths[] = {"/",
                                                  "/docs/getting-started",
                                                  "/api/v2/items",
                                                  "/blog/2024/03/release-notes",
                                                  "/wiki/Foo_(bar)",
                                                  "/assets/img/logo.png",
                                                  "/search?q=link+checker&page=2",
                                                  "/guide/install#linux",
                                                  "/a/b/c/d/e.html",
                                                  "/releases/tag/v1.2.3",
                                                  "/issues/1234"};
    // One address in five is http on average. With 8 hosts and 11 paths there are 2 * 8 * 11 = 176
    // distinct URLs, so large documents repeat them.
    std::string url = Pick(5) == 0 ? "http://" : "https://";
    url += kHosts[Pick(std::size(kHosts))];
    url += kPaths[Pick(std::size(kPaths))];
    return url;
  }

  void MarkdownBlock(std::string& out) {
    // Values 5 to 7 share the default, so on average three blocks in eight are paragraphs, with
    // two URLs each; headings carry none.
    switch (Pick(8)) {
      case 0:
        out += "## ";
        Prose(out, 4);
        out += "\n\n";
        return;
      case 1:
        out += "```sh\ncurl -fsSL " + Url() + " | sh\nexport PATH=$HOME/bin:$PATH\n```\n\n";
        return;
      case 2:
        out += "| name | link |\n|---|---|\n| one | [one](" + Url() + ") |\n| two | " + Url() +
               " |\n\n";
        return;
      case 3:
        out += "- ";
        Prose(out, 16);
        out += " <" + Url() + ">\n- ";
        Prose(out, 20);
        out += "\n\n";
        return;
      case 4:
        out += "![diagram](" + Url() + " \"Diagram\")\n\n";
        return;
      default:
        Prose(out, 30);
        out += " [";
        Prose(out, 2);
        out += "](" + Url() + "). ";
        Prose(out, 24);
        // The bracket closes right behind the URL. With the path /wiki/Foo_(bar) the text ends in
        // Foo_(bar)), where only the last bracket belongs to the prose.
        out += " (see " + Url() + ") ";
        Prose(out, 20);
        out += ".\n\n";
        return;
    }
  }

  void HtmlBlock(std::string& out) {
    switch (Pick(6)) {
      case 0:
        out += "<h2 id=\"s" + std::to_string(Pick(1000)) + "\">";
        Prose(out, 4);
        out += "</h2>\n";
        return;
      case 1:
        // The URL is in single quotes here and in double quotes in the other blocks, so both
        // attribute styles occur.
        out += "<img src='" + Url() + "' alt=\"logo\" width=\"120\" height=\"40\">\n";
        return;
      case 2:
        out += "<ul>\n  <li><a class=\"nav\" href=\"" + Url() + "\">";
        Prose(out, 3);
        out += "</a></li>\n</ul>\n";
        return;
      case 3:
        out += "<script src=\"" + Url() + "\" defer></script>\n";
        return;
      default:
        out += "<p class=\"text\">";
        Prose(out, 30);
        out += " <a href=\"" + Url() + "\">";
        Prose(out, 2);
        out += "</a> ";
        Prose(out, 28);
        out += "</p>\n";
        return;
    }
  }

  std::mt19937 rng_;
};

}  // namespace korvel::bench
