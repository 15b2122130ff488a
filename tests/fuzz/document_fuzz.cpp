// The scan of a Markdown or HTML document (first byte even: Markdown, odd: HTML; the rest is
// the document): links come in order of offset, each inside the document, and none is local
// where the quick look says none can be; the heading rule
// gives valid UTF-8 of lower case letters, digits, "-", "_" and other letters, and is
// idempotent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "fsurls/document.h"
#include "fsurls/local_links.h"
#include "harness.h"

namespace korvel::fuzz {
namespace {

void CheckAnchorText(std::string_view anchor) {
  Require(utf8::IsValid(anchor), "an anchor is not valid UTF-8", [&] { return Quoted(anchor); });
  for (const char c : anchor) {
    const auto b = static_cast<unsigned char>(c);
    Require(b >= 0x80 || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_',
            "an anchor keeps a character the rule drops", [&] { return Quoted(anchor); });
  }
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel;
  using namespace korvel::fuzz;
  if (size == 0) return 0;
  const auto kind =
      data[0] % 2 == 0 ? fsurls::DocumentKind::kMarkdown : fsurls::DocumentKind::kHtml;
  const std::string_view content = AsText(data + 1, size - 1);

  const std::vector<fsurls::DocumentLink> links = fsurls::DocumentLinks(content, kind);
  for (std::size_t i = 0; i < links.size(); ++i) {
    Require(links[i].offset <= content.size(), "a link lies beyond the document",
            [&] { return std::to_string(links[i].offset); });
    Require(i == 0 || links[i - 1].offset <= links[i].offset, "links are out of order",
            [&] { return Quoted(links[i].target); });
  }

  if (!fsurls::MayHoldLocalLinks(content, kind)) {
    for (const fsurls::DocumentLink& link : links) {
      Require(!fsurls::IsLocalTarget(link.target, true), "the quick look missed a local link",
              [&] { return Quoted(link.target); });
    }
  }

  const std::string heading = fsurls::HeadingAnchor(content);
  CheckAnchorText(heading);
  Require(fsurls::HeadingAnchor(heading) == heading, "the heading rule is not idempotent",
          [&] { return Quoted(heading); });
  // Heading anchors are made by the rule, the HTML names inside are taken as written: both
  // must be read without a fault.
  (void)fsurls::DocumentAnchors(content, kind);
  return 0;
}
