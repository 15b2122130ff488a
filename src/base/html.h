#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The attributes of the elements of an HTML text, as an HTML5 parser reads them.
namespace korvel::html {

// One attribute of an element: its name in lower case, its value with character references
// decoded, and the byte offset in the text where the value (or its opening quote) starts.
struct Attribute {
  std::string_view name;
  std::string_view value;
  std::size_t offset = 0;
};

using OnAttribute = std::function<void(const Attribute&)>;

// Calls onAttribute for every attribute of every element of text, in document order. Text that
// is not well-formed HTML is read as a browser would read it. A text whose elements nest deeper
// than 20,000 levels, which the parser would take minutes over (a browser keeps a few hundred),
// is not read: nothing is called.
void ForEachAttribute(std::string_view text, const OnAttribute& onAttribute);

// Whether the attribute gives its element a name a fragment can point to (id or name).
bool NamesAnAnchor(std::string_view attributeName);

// The values of every id and name attribute of text, in document order.
std::vector<std::string> Anchors(std::string_view text);

}  // namespace korvel::html
