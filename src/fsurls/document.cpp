/*
 * Finds the link targets and the anchors in Markdown and HTML text. HTML goes straight to the
 * attribute scanner, while Markdown is parsed by md4c, whose callbacks feed a MarkdownPass that
 * gathers either links or anchors. Run comes first, then the Take method for what was wanted,
 * which empties the pass. Offsets come from where md4c's pointers fall inside the document, so its
 * text must stay in place during a pass. MayHoldLocalLinks looks for a few characters only,
 * without a parse.
 */
#include "fsurls/document.h"

#include <md4c.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/html.h"
#include "base/text.h"
#include "base/utf8.h"

namespace korvel::fsurls {
namespace {

// GitHub's flavour as it renders a repository's files: tables, strikethrough and task lists;
// bare URLs are autolinks there too, but an autolink is never a relative link.
constexpr unsigned kParserFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;

// What one pass over a Markdown document gathers.
enum class Wanted { kLinks, kAnchors };

// The md4c callbacks of one pass. md4c hands out attribute texts and raw HTML as pointers
// into the document wherever they need no decoding, which gives their offsets.
class MarkdownPass {
 public:
  MarkdownPass(std::string_view content, Wanted wanted) : content_(content), wanted_(wanted) {}

  void Run() {
    MD_PARSER parser{};
    parser.flags = kParserFlags;
    // A lambda without captures converts to the C function pointer that md4c expects; the pass
    // itself comes back as the last argument, as given to md_parse below.
    parser.enter_block = [](MD_BLOCKTYPE type, void*, void* self) {
      return static_cast<MarkdownPass*>(self)->EnterBlock(type);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
      return static_cast<MarkdownPass*>(self)->LeaveBlock(type);
    };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
      return static_cast<MarkdownPass*>(self)->EnterSpan(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
      return static_cast<MarkdownPass*>(self)->LeaveSpan(type);
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
      return static_cast<MarkdownPass*>(self)->Text(type, std::string_view(text, size));
    };
    md_parse(content_.data(), static_cast<MD_SIZE>(content_.size()), &parser, this);
    // Does nothing after a block that was left normally; it reads the lines still held if parsing
    // stopped inside one.
    FlushHtmlBlock();
  }

  std::vector<DocumentLink> TakeLinks() && {
    // Links are added as their spans open, not in the order their targets are written: for an
    // image inside a link, the link's target comes first though it stands after the image's.
    std::stable_sort(
        links_.begin(), links_.end(),
        [](const DocumentLink& a, const DocumentLink& b) { return a.offset < b.offset; });
    return std::move(links_);
  }
  std::vector<std::string> TakeAnchors() && { return std::move(anchors_); }

 private:
  int EnterBlock(MD_BLOCKTYPE type) {
    if (type == MD_BLOCK_H) {
      inHeading_ = true;
      heading_.clear();
    } else if (type == MD_BLOCK_HTML) {
      inHtmlBlock_ = true;
    }
    return 0;
  }

  int LeaveBlock(MD_BLOCKTYPE type) {
    if (type == MD_BLOCK_H) {
      inHeading_ = false;
      if (wanted_ == Wanted::kAnchors) AddHeading();
    } else if (type == MD_BLOCK_HTML) {
      inHtmlBlock_ = false;
      FlushHtmlBlock();
    }
    return 0;
  }

  int EnterSpan(MD_SPANTYPE type, void* detail) {
    if (type == MD_SPAN_A) {
      // An autolink's target has a scheme (or is made a mailto: one): it is never local.
      AddLink(static_cast<const MD_SPAN_A_DETAIL*>(detail)->href);
    } else if (type == MD_SPAN_IMG) {
      // A depth, not a flag, as the description of an image can hold another image.
      ++inImage_;
      AddLink(static_cast<const MD_SPAN_IMG_DETAIL*>(detail)->src);
    }
    return 0;
  }

  int LeaveSpan(MD_SPANTYPE type) {
    if (type == MD_SPAN_IMG) --inImage_;
    return 0;
  }

  int Text(MD_TEXTTYPE type, std::string_view text) {
    if (unplaced_ && Within(text)) {
      // A decoded target has no offset of its own: the text it links stands right after it.
      for (std::size_t i = placedUpTo_; i < links_.size(); ++i) links_[i].offset = OffsetOf(text);
      placedUpTo_ = links_.size();
      unplaced_ = false;
    }
    switch (type) {
      case MD_TEXT_HTML:
        // Inside an HTML block a line is only added to the stretch, as a tag may run over several
        // lines; inline HTML is scanned at once. Text that does not lie in the document has no
        // offset and is passed over.
        if (Within(text) && !(inHtmlBlock_ && ExtendHtmlBlock(text))) Html(text, OffsetOf(text));
        break;
      case MD_TEXT_NORMAL:
      case MD_TEXT_CODE:
      case MD_TEXT_LATEXMATH:
        if (inHeading_ && inImage_ == 0) heading_ += text;
        break;
      case MD_TEXT_BR:
      case MD_TEXT_SOFTBR:
        if (inHeading_) heading_ += ' ';
        break;
      default:
        break;
    }
    return 0;
  }

  // The lines of a raw HTML block are handed over one by one: they are read as one text,
  // the stretch of the document from the first to the end of the last.
  bool ExtendHtmlBlock(std::string_view text) {
    if (!Within(text)) return false;
    const std::size_t from = OffsetOf(text);
    if (!htmlBlock_) htmlBlock_ = std::pair(from, from);
    // Lines at offsets 10 to 20 and 21 to 30 give the stretch 10 to 30, including whatever lies
    // between them.
    htmlBlock_->second = std::max(htmlBlock_->second, from + text.size());
    return true;
  }

  void FlushHtmlBlock() {
    if (!htmlBlock_) return;
    const auto [from, to] = *htmlBlock_;
    htmlBlock_.reset();
    Html(content_.substr(from, to - from), from);
  }

  void Html(std::string_view html, std::size_t at) {
    html::ForEachAttribute(html, [&](const html::Attribute& attr) {
      if (wanted_ == Wanted::kLinks && (attr.name == "href" || attr.name == "src")) {
        // The scanner counts from the start of its piece: an attribute at 5 in a piece that begins
        // at 100 is at 105.
        links_.push_back({at + attr.offset, std::string(attr.value)});
      } else if (wanted_ == Wanted::kAnchors && html::NamesAnAnchor(attr.name)) {
        anchors_.emplace_back(attr.value);
      }
    });
  }

  void AddLink(const MD_ATTRIBUTE& target) {
    if (wanted_ != Wanted::kLinks) return;
    const std::string_view text(target.text, target.size);
    if (Within(text)) {
      links_.push_back({OffsetOf(text), std::string(text)});
      return;
    }
    // Only the first of several waiting targets sets the index, so the next document text places
    // them together.
    if (!unplaced_) placedUpTo_ = links_.size();
    unplaced_ = true;
    // The last offset measured serves until document text follows, and stays if none does.
    links_.push_back({lastOffset_, std::string(text)});
  }

  void AddHeading() {
    const std::string anchor = HeadingAnchor(heading_);
    // The count before this heading: three headings "Setup" give setup, setup-1 and setup-2.
    const int seen = seen_[anchor]++;
    anchors_.push_back(seen == 0 ? anchor : anchor + "-" + std::to_string(seen));
  }

  // A test of pointers, not of characters: equal text that md4c keeps in a buffer of its own is
  // not within.
  bool Within(std::string_view text) const {
    return text.data() >= content_.data() && text.data() + text.size() <= content_.end();
  }

  // Needs text that lies within the document; it also records the result, which AddLink falls back
  // on.
  std::size_t OffsetOf(std::string_view text) {
    lastOffset_ = static_cast<std::size_t>(text.data() - content_.data());
    return lastOffset_;
  }

  std::string_view content_;
  Wanted wanted_;
  std::vector<DocumentLink> links_;
  std::vector<std::string> anchors_;
  std::unordered_map<std::string, int> seen_;  // of each heading anchor
  bool inHeading_ = false;
  bool inHtmlBlock_ = false;
  int inImage_ = 0;
  std::string heading_;
  // Start and end offsets of the raw HTML block read so far; empty when none is held.
  std::optional<std::pair<std::size_t, std::size_t>> htmlBlock_;
  bool unplaced_ = false;
  // Index in links_ of the first target waiting for an offset; it has a meaning only while
  // unplaced_ is set.
  std::size_t placedUpTo_ = 0;
  std::size_t lastOffset_ = 0;
};

// Lower case of the letters of the alphabets most headings are written in; others are kept.
char32_t LowerLetter(char32_t c) {
  // These ranges keep upper and lower case 0x20 apart, so 0xC0 gives 0xE0. The two values left out
  // are the multiplication sign and an unassigned code point.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F)) {
    return c + 0x20;
  }
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  // Here the cases alternate: 0x100 gives 0x101 where capitals are even, 0x139 gives 0x13A where
  // they are odd.
  const bool evenUpper = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
  const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if ((evenUpper && c % 2 == 0) || (oddUpper && c % 2 == 1)) return c + 1;
  return c;
}

// Punctuation and symbols beyond ASCII: Latin-1's, general punctuation up to the
// miscellaneous symbols and arrows, CJK punctuation, and the emoji planes.
bool IsSymbol(char32_t c) {
  return (c >= 0xA0 && c <= 0xBF) || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x2BFF) ||
         (c >= 0x3000 && c <= 0x303F) || (c >= 0x1F000 && c <= 0x1FAFF);
}

bool IsAsciiWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool BeginsWithScheme(std::string_view text) {
  if (text.empty() || !IsAsciiLetter(text[0])) return false;
  // The text docs/a:b fails at the slash, before its colon is met, and guide.md reaches the end
  // without one.
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return true;
    if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return false;
}

bool MayHoldLocalLinks(std::string_view content, DocumentKind kind) {
  if (kind != DocumentKind::kMarkdown) return kind == DocumentKind::kHtml;
  // HTML, an autolink or a destination in angle brackets; a definition.
  if (content.find('<') != std::string_view::npos) return true;
  for (std::size_t at = content.find(']'); at != std::string_view::npos && at + 1 < content.size();
       at = content.find(']', at + 1)) {
    if (content[at + 1] == ':') return true;
    if (content[at + 1] != '(') continue;
    std::size_t target = at + 2;
    // Blanks may stand before a target, so they must not be taken for the start of a local one.
    while (target < content.size() &&
           (content[target] == ' ' || content[target] == '\t' || content[target] == '\n')) {
      ++target;
    }
    // An empty target does not count. With mailto:x the search goes on to the next bracket; with
    // b.md it ends here.
    if (target < content.size() && content[target] != ')' &&
        !BeginsWithScheme(content.substr(target))) {
      return true;
    }
  }
  return false;
}

DocumentKind KindOf(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // In a.d/readme the last dot belongs to a directory, so the file has no extension.
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) {
    return DocumentKind::kOther;
  }
  const std::string ext = text::AsciiLower(path.substr(dot + 1));
  if (ext == "md" || ext == "markdown") return DocumentKind::kMarkdown;
  if (ext == "html" || ext == "htm") return DocumentKind::kHtml;
  return DocumentKind::kOther;
}

std::vector<DocumentLink> DocumentLinks(std::string_view content, DocumentKind kind) {
  if (kind == DocumentKind::kHtml) {
    std::vector<DocumentLink> links;
    html::ForEachAttribute(content, [&](const html::Attribute& attr) {
      if (attr.name == "href" || attr.name == "src") {
        links.push_back({attr.offset, std::string(attr.value)});
      }
    });
    std::stable_sort(links.begin(), links.end(), [](const DocumentLink& a, const DocumentLink& b) {
      return a.offset < b.offset;
    });
    return links;
  }
  if (kind != DocumentKind::kMarkdown) return {};
  MarkdownPass pass(content, Wanted::kLinks);
  pass.Run();
  return std::move(pass).TakeLinks();
}

std::vector<std::string> DocumentAnchors(std::string_view content, DocumentKind kind) {
  if (kind == DocumentKind::kHtml) return html::Anchors(content);
  if (kind != DocumentKind::kMarkdown) return {};
  MarkdownPass pass(content, Wanted::kAnchors);
  pass.Run();
  return std::move(pass).TakeAnchors();
}

std::string HeadingAnchor(std::string_view text) {
  std::string anchor;
  // Each turn moves on by one ASCII byte or one whole rune, so a multi-byte letter is not split.
  // "What's New?" becomes whats-new, and "A & B" becomes a--b, since both spaces around the
  // dropped sign count.
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower == ' ') {
        anchor += '-';
      } else if (IsAsciiWord(lower)) {
        anchor += lower;
      }
      ++i;
      continue;
    }
    const utf8::Rune rune = utf8::DecodeAt(text, i);
    if (!IsSymbol(rune.cp)) utf8::Append(anchor, LowerLetter(rune.cp));
    i += rune.len;
  }
  return anchor;
}

}  // namespace korvel::fsurls
