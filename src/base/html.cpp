#include "base/html.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvel::html {
namespace {

// The parse errors are of no use here, and each one keeps a copy of the stack of open
// elements: a deeply nested text would take memory quadratic in its depth.
GumboOptions Options() {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  return options;
}

struct OutputDeleter {
  void operator()(GumboOutput* output) const {
    const GumboOptions options = Options();
    gumbo_destroy_output(&options, output);
  }
};

// The parser takes time quadratic in the depth of the elements: a start tag looks through
// the open elements. Up to this depth that is a fraction of a second.
constexpr std::size_t kMaxDepth = 20000;

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Elements that hold nothing or that the next of their kind closes: they add no depth.
bool AddsNoDepth(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "area",   "base",  "br",  "col", "embed",    "hr",    "img",   "input",  "link",    "meta",
      "source", "track", "wbr", "p",   "li",       "dt",    "dd",    "option", "tr",      "td",
      "th",     "rb",    "rt",  "rp",  "optgroup", "tbody", "thead", "tfoot",  "colgroup"};
  for (const std::string_view known : kNames) {
    if (name.size() == known.size() && std::equal(name.begin(), name.end(), known.begin(),
                                                  [](char a, char b) { return (a | 0x20) == b; })) {
      return true;
    }
  }
  return false;
}

// An upper bound on the depth of the elements, near enough for real pages: start tags less
// end tags, elements that add no depth and self-closed tags left out.
bool TooDeep(std::string_view text) {
  if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')) <= kMaxDepth) {
    return false;
  }
  std::size_t depth = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos && at + 1 < text.size();
       at = text.find('<', at + 1)) {
    if (text[at + 1] == '/') {
      if (depth > 0) --depth;
      continue;
    }
    if (!IsAsciiLetter(text[at + 1])) continue;
    std::size_t end = at + 1;
    while (end < text.size() &&
           (IsAsciiLetter(text[end]) || (text[end] >= '0' && text[end] <= '9'))) {
      ++end;
    }
    const std::size_t close = text.find('>', end);
    const bool selfClosed = close != std::string_view::npos && text[close - 1] == '/';
    if (!selfClosed && !AddsNoDepth(text.substr(at + 1, end - at - 1)) && ++depth > kMaxDepth) {
      return true;
    }
  }
  return false;
}

// Where piece starts in text, when it is a stretch of text.
std::optional<std::size_t> Within(const GumboStringPiece& piece, std::string_view text) {
  const auto at = reinterpret_cast<std::uintptr_t>(piece.data);
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
  if (piece.data == nullptr || at < begin || at - begin > text.size() ||
      piece.length > text.size() - (at - begin)) {
    return std::nullopt;
  }
  return at - begin;
}

// Where the attribute's value is written: after its opening quote, where it has one. The
// parser gives no place of its own to an attribute without a value, nor to one it copied:
// their name's place stands for them, or else their element's.
std::size_t OffsetOf(const GumboAttribute& attr, const GumboNode& node, std::string_view text) {
  const GumboStringPiece& written = attr.original_value;
  if (const std::optional<std::size_t> at = Within(written, text); at && written.length > 0) {
    const bool quoted = written.data[0] == '"' || written.data[0] == '\'';
    return *at + (quoted ? 1 : 0);
  }
  if (const std::optional<std::size_t> at = Within(attr.original_name, text)) return *at;
  if (const std::optional<std::size_t> at = Within(node.v.element.original_tag, text)) return *at;
  return 0;
}

}  // namespace

void ForEachAttribute(std::string_view text, const OnAttribute& onAttribute) {
  if (TooDeep(text)) return;
  const GumboOptions options = Options();
  const std::unique_ptr<GumboOutput, OutputDeleter> output(
      gumbo_parse_with_options(&options, text.data(), text.size()));
  if (!output) return;
  // Depth first with a stack of our own: a deeply nested page must not exhaust the thread's.
  std::vector<const GumboNode*> pending{output->root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
      onAttribute({attr->name, attr->value, OffsetOf(*attr, *node, text)});
    }
    for (unsigned i = element.children.length; i > 0; --i) {
      pending.push_back(static_cast<const GumboNode*>(element.children.data[i - 1]));
    }
  }
}

bool NamesAnAnchor(std::string_view attributeName) {
  return attributeName == "id" || attributeName == "name";
}

std::vector<std::string> Anchors(std::string_view text) {
  std::vector<std::string> anchors;
  ForEachAttribute(text, [&](const Attribute& attr) {
    if (NamesAnAnchor(attr.name)) anchors.emplace_back(attr.value);
  });
  return anchors;
}

}  // namespace korvel::html
