#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What a Markdown or HTML document links to and what its fragments can name.
namespace korvel::fsurls {

enum class DocumentKind { kMarkdown, kHtml, kOther };

// By the file name's extension: .md and .markdown, .html and .htm, in any case.
DocumentKind KindOf(std::string_view path);

// A link target as the document writes it (escapes and character references decoded), and
// the byte offset where it is written.
struct DocumentLink {
  std::size_t offset = 0;
  std::string target;
};

// The targets of a document's links and images, in order of offset: in Markdown, inline
// links and images, the definitions that reference links use, and the href and src
// attributes of the HTML inside it (autolinks, code spans and code blocks hold none); in
// HTML, every href and src attribute.
std::vector<DocumentLink> DocumentLinks(std::string_view content, DocumentKind kind);

// Whether text begins with a scheme ("https:", "mailto:"): a letter, then letters, digits,
// "+", "-" or ".", then ":".
bool BeginsWithScheme(std::string_view text);

// Whether a document can hold a link that is neither empty nor begins with a scheme, as a
// quick look tells: false only where every Markdown link written inline plainly has a scheme
// and nothing else (HTML, angle brackets, definitions) is there. Any HTML document can.
bool MayHoldLocalLinks(std::string_view content, DocumentKind kind);

// The names a fragment can point to: in Markdown, each heading's anchor (a repeated one with
// "-1", "-2", ... after it) and the id and name attributes of the HTML inside it; in HTML,
// every id and name attribute.
std::vector<std::string> DocumentAnchors(std::string_view content, DocumentKind kind);

// The anchor a heading's text gets: lower case; letters, digits, "-" and "_" kept, each space
// a "-", everything else dropped.
std::string HeadingAnchor(std::string_view text);

}  // namespace korvel::fsurls
