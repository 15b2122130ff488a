#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <string_view>
#include <vector>

#include "fsurls/extract.h"

// The expressions that the hand-written scanners of the extraction must agree with, shared
// by the unit tests and the fuzzing harness.
namespace korvel::fsurls::testing {

// The host test of the cleaning as the regular expression it stands for.
inline const RE2& HostnameExpression() {
  static const RE2 kHostname = [] {
    RE2::Options latin1;
    latin1.set_encoding(RE2::Options::EncodingLatin1);
    return RE2(
        R"(^(?i)([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)(?:\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)+$)",
        latin1);
  }();
  return kHostname;
}

// The six passes as plain regular-expression searches: what the extraction must produce.
inline std::vector<matchCandidate> ReferenceMatches(std::string_view content) {
  static const RE2::Options kLatin1 = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_log_errors(false);
    return o;
  }();
  static const RE2 kMd(R"((?is)!?\[[^\]]*\]\((.*?)\))", kLatin1);
  static const RE2 kHref(R"re((?i)href\s*=\s*"([^"]+)"|href\s*=\s*'([^']+)')re", kLatin1);
  static const RE2 kSrc(R"re((?i)src\s*=\s*"([^"]+)"|src\s*=\s*'([^']+)')re", kLatin1);
  static const RE2 kAngle(R"((?i)<(https?://[^>\s]+)>)", kLatin1);
  static const RE2 kQuoted(R"re((?i)"(https?://[^"\s]+)"|'(https?://[^'\s]+)')re", kLatin1);
  static const RE2 kBare(R"re((?i)\bhttps?://[^\s<>\[\]{}"']+)re", kLatin1);
  std::vector<matchCandidate> out;
  const re2::StringPiece text(content.data(), content.size());
  for (const RE2* re : {&kMd, &kHref, &kSrc, &kAngle, &kQuoted, &kBare}) {
    const int groups = re->NumberOfCapturingGroups();
    std::vector<re2::StringPiece> g(static_cast<std::size_t>(groups) + 1);
    std::size_t pos = 0;
    while (pos <= content.size() &&
           re->Match(text, pos, content.size(), RE2::UNANCHORED, g.data(), groups + 1)) {
      const re2::StringPiece* pick = &g[0];
      for (int i = 1; i <= groups; ++i) {
        if (g[static_cast<std::size_t>(i)].data() != nullptr) {
          pick = &g[static_cast<std::size_t>(i)];
          break;
        }
      }
      out.push_back({std::string_view(pick->data(), pick->size()), pick->data() - text.data()});
      pos = static_cast<std::size_t>(g[0].data() - text.data()) + g[0].size();
    }
  }
  return out;
}

}  // namespace korvel::fsurls::testing
