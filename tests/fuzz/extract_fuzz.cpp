// Extraction and cleaning of one file's text: the hand-written scanners find exactly the
// matches of the six expressions, every kept URL lies inside its candidate, and line and
// column agree with a plain count.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fsurls/extract.h"
#include "fsurls/extract_reference.h"
#include "harness.h"

namespace korvel::fuzz {
namespace {

using fsurls::matchCandidate;

void CheckCandidates(std::string_view content, const std::vector<matchCandidate>& got) {
  const std::vector<matchCandidate> want = fsurls::testing::ReferenceMatches(content);
  Require(got.size() == want.size(), "candidate count differs from the expressions",
          std::to_string(got.size()) + " vs " + std::to_string(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    const auto which = [&] { return "#" + std::to_string(i) + " " + Quoted(want[i].URL); };
    Require(got[i].Offset == want[i].Offset, "candidate offset differs", which);
    Require(got[i].URL.size() == want[i].URL.size(), "candidate length differs", which);
    Require(got[i].URL.data() == content.data() + got[i].Offset,
            "candidate is not a view at its offset", which);
  }
}

bool StartsWithFolded(std::string_view s, std::string_view lowerPrefix) {
  if (s.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool EscapesWellFormed(std::string_view s) {
  for (std::size_t at = s.find('%'); at != std::string_view::npos; at = s.find('%', at + 1)) {
    if (at + 2 >= s.size() || !IsHex(s[at + 1]) || !IsHex(s[at + 2])) return false;
  }
  return true;
}

// What every accepted URL must satisfy: a well-formed user part, a dotted host name, escapes
// of two hexadecimal digits in the path and the fragment.
void CheckParts(std::string_view url) {
  const std::string_view rest = url.substr(url.find("://") + 3);
  const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, authorityEnd);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    for (const char c : authority.substr(0, at)) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') ||
                           std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
      Require(allowed, "accepted URL has a character outside the user part's set",
              QuotedLater(url));
    }
  }
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (const std::size_t colon = host.rfind(':');
      colon != std::string_view::npos &&
      host.find_first_not_of("0123456789", colon + 1) == std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  Require(RE2::FullMatch(re2::StringPiece(host.data(), host.size()),
                         fsurls::testing::HostnameExpression()),
          "accepted URL has a host that is no dotted name", QuotedLater(url));
  const std::string_view tail = rest.substr(authorityEnd);
  const std::size_t hash = tail.find('#');
  const std::string_view path = tail.substr(0, std::min(tail.find('?'), hash));
  Require(EscapesWellFormed(path), "accepted URL has a broken escape in its path",
          QuotedLater(url));
  if (hash != std::string_view::npos) {
    Require(EscapesWellFormed(tail.substr(hash + 1)),
            "accepted URL has a broken escape in its fragment", QuotedLater(url));
  }
}

void CheckCleaned(std::string_view token) {
  const std::string_view url = fsurls::sanitizeURLToken(token);
  if (url.empty()) return;
  Require(url.data() >= token.data() && url.data() + url.size() <= token.data() + token.size(),
          "cleaned URL is not a substring of its token", QuotedLater(token));
  Require(StartsWithFolded(url, "http://") || StartsWithFolded(url, "https://"),
          "cleaned URL is not an http(s) URL", QuotedLater(url));
  const bool control = std::any_of(url.begin(), url.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7F';
  });
  Require(!control, "cleaned URL holds a control character", QuotedLater(url));
  CheckParts(url);
}

// The trims as their rules read: single delimiters go; a bracket goes only while the text
// holds more of it than of its partner.
constexpr std::string_view kOpeners = "(<[{";
constexpr std::string_view kClosers = ")>]}";

bool MoreOf(std::string_view s, char more, char than) {
  return std::count(s.begin(), s.end(), more) > std::count(s.begin(), s.end(), than);
}

std::string_view LeadingTrim(std::string_view s) {
  while (!s.empty()) {
    const char c = s.front();
    if (const std::size_t k = kOpeners.find(c); k != std::string_view::npos) {
      if (!MoreOf(s, c, kClosers[k])) break;
    } else if (std::string_view("'\"*_~`,;:!?)]}.").find(c) == std::string_view::npos) {
      break;
    }
    s.remove_prefix(1);
  }
  return s;
}

std::string_view TrailingTrim(std::string_view s) {
  while (!s.empty()) {
    const char c = s.back();
    if (const std::size_t k = kClosers.find(c); k != std::string_view::npos) {
      if (!MoreOf(s, c, kOpeners[k])) break;
    } else if (std::string_view(",.;:!?]'\"*_~`").find(c) == std::string_view::npos) {
      break;
    }
    s.remove_suffix(1);
  }
  return s;
}

std::string_view BothTrims(std::string_view s) {
  while (true) {
    const std::string_view t = TrailingTrim(LeadingTrim(s));
    if (t == s) return t;
    s = t;
  }
}

void CheckTrims(std::string_view s) {
  const auto same = [&](std::string_view got, std::string_view want) {
    return got.size() == want.size() && (got.empty() || got.data() == want.data());
  };
  Require(same(fsurls::trimLeadingDelimiters(s), LeadingTrim(s)), "leading trim differs",
          QuotedLater(s));
  Require(same(fsurls::trimTrailingDelimiters(s), TrailingTrim(s)), "trailing trim differs",
          QuotedLater(s));
  Require(same(fsurls::trimDelimiters(s), BothTrims(s)), "trimDelimiters differs", QuotedLater(s));
}

// A URL made of parts that are valid by construction is kept whole: a user part of the
// allowed characters, a host of dotted labels, a path of unreserved characters.
void CheckValidIsKept(std::string_view bytes) {
  static constexpr std::string_view kUser = "abcXYZ019-._:~!$&'()*+,;=%@";
  static constexpr std::string_view kLabel =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static constexpr std::string_view kPath = "abcXYZ019-._~/!$&'()*+,;=:@";
  const auto pick = [](std::string_view from, char c) {
    return from[static_cast<unsigned char>(c) % from.size()];
  };
  bytes = bytes.substr(0, 24);
  std::string user;
  std::string host = "a";
  std::string path = "/";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    switch (i % 3) {
      case 0:
        user += pick(kUser, bytes[i]);
        break;
      case 1:
        // A hyphen only inside a label.
        host += static_cast<unsigned char>(bytes[i]) % 7 == 0 ? std::string("-") : std::string();
        host += pick(kLabel, bytes[i]);
        break;
      default:
        path += pick(kPath, bytes[i]);
    }
  }
  // "%" must begin an escape in the user part too only where it is checked: keep it out of
  // the path, where it would have to.
  const std::string url = "https://" + (user.empty() ? "" : user + "@") + host + ".example" + path;
  // Trailing delimiters would be trimmed; end the path with a letter.
  const std::string token = url + "x";
  Require(fsurls::sanitizeURLToken(token) == token, "a valid URL is not kept whole", Quoted(token));
}

// Line and column by counting line feeds from the start.
fsurls::LineCol Recount(std::string_view content, std::int64_t offset) {
  const std::size_t end =
      std::min(static_cast<std::size_t>(std::max<std::int64_t>(offset, 0)), content.size());
  fsurls::LineCol at;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (content[i] == '\n') {
      ++at.line;
      lineStart = i + 1;
    }
  }
  at.col = static_cast<std::int64_t>(end - lineStart) + 1;
  return at;
}

void CheckPositions(std::string_view content, std::vector<std::int64_t> offsets) {
  std::sort(offsets.begin(), offsets.end());
  fsurls::LineCounter counter(content);
  for (const std::int64_t offset : offsets) {
    const fsurls::LineCol want = Recount(content, offset);
    const fsurls::LineCol single = fsurls::computeLineCol(content, offset);
    const fsurls::LineCol counted = counter.At(offset);
    const std::string which = "offset " + std::to_string(offset);
    Require(single.line == want.line && single.col == want.col, "computeLineCol miscounts", which);
    Require(counted.line == want.line && counted.col == want.col, "LineCounter miscounts", which);
  }
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  const std::string_view content = AsText(data, size);
  const std::vector<korvel::fsurls::matchCandidate> found =
      korvel::fsurls::extractCandidateMatches(content);
  CheckCandidates(content, found);
  std::vector<std::int64_t> offsets;
  for (const korvel::fsurls::matchCandidate& m : found) {
    CheckCleaned(m.URL);
    CheckTrims(m.URL);
    offsets.push_back(m.Offset);
  }
  // The whole text as one token too, so that cleaning meets every kind of byte.
  CheckCleaned(content);
  CheckTrims(content);
  offsets.push_back(static_cast<std::int64_t>(size));
  offsets.push_back(static_cast<std::int64_t>(size / 2));
  CheckPositions(content, offsets);
  CheckValidIsKept(content);
  return 0;
}
