#include "fsurls/extract.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "base/text.h"

// The six candidate passes are the regular expressions below, matched byte-wise (invalid
// UTF-8 is ordinary text) with leftmost-first semantics, each pass taking its non-overlapping
// matches from left to right:
//
//   1. (?is)!?\[[^\]]*\]\((.*?)\)                                  group 1
//   2. (?i)href\s*=\s*"([^"]+)"|href\s*=\s*'([^']+)'               group 1 or 2
//   3. (?i)src\s*=\s*"([^"]+)"|src\s*=\s*'([^']+)'                 group 1 or 2
//   4. (?i)<(https?://[^>\s]+)>                                    group 1
//   5. (?i)"(https?://[^"\s]+)"|'(https?://[^'\s]+)'               group 1 or 2
//   6. (?i)\bhttps?://[^\s<>\[\]{}"']+                             whole match
//
// Running six regular-expression searches over every file is the bulk of discovery, so each
// pass is written out by hand around a byte that every one of its matches must contain ("]"
// for links, "=" for attributes, ":" of "://" for the URL passes), found with memchr. The
// hand-written passes give exactly the matches of the expressions; the tests compare them
// with the expressions themselves on varied input. The host test is
//   ^(?i)([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)(?:\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)+$
// written out the same way.
namespace korvel::fsurls {
namespace {

using Candidates = std::vector<matchCandidate>;
constexpr std::size_t kNpos = std::string_view::npos;

// Byte classes, looked up in one table since every byte of every candidate is classified.
enum ByteClass : std::uint16_t {
  kPatternSpace = 1 << 0,  // \s of the patterns: tab, line feed, form feed, carriage return, space
  kWordChar = 1 << 1,      // letters, digits, underscore
  kHexDigit = 1 << 2,
  kBareStop = 1 << 3,      // ends a bare URL: \s < > [ ] { } " '
  kLeadingDrop = 1 << 4,   // dropped at the front: ' " * _ ~ ` , ; : ! ? ) ] } .
  kTrailingDrop = 1 << 5,  // dropped at the end: , . ; : ! ? ] ' " * _ ~ `
  kHostLabel = 1 << 6,     // letters, digits, hyphen
  kUserInfo = 1 << 7,      // letters, digits and - . _ : ~ ! $ & ' ( ) * + , ; = % @
  kControl = 1 << 8,       // below 0x20, and 0x7F
  kPercent = 1 << 9,
  kSlash = 1 << 10,
  kQuestion = 1 << 11,
  kHash = 1 << 12,
};

constexpr std::array<std::uint16_t, 256> kByteClasses = [] {
  std::array<std::uint16_t, 256> t{};
  auto mark = [&t](std::string_view chars, std::uint16_t cls) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= cls;
  };
  constexpr std::string_view kAlnum =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  mark(" \t\n\f\r", kPatternSpace | kBareStop);
  mark(kAlnum, kWordChar | kHostLabel | kUserInfo);
  mark("_", kWordChar);
  mark("0123456789abcdefABCDEF", kHexDigit);
  mark("<>[]{}\"'", kBareStop);
  mark("'\"*_~`,;:!?)]}.", kLeadingDrop);
  mark(",.;:!?]'\"*_~`", kTrailingDrop);
  mark("-", kHostLabel);
  mark("-._:~!$&'()*+,;=%@", kUserInfo);
  for (std::size_t c = 0; c < 0x20; ++c) t[c] |= kControl;
  t[0x7F] |= kControl;
  mark("%", kPercent);
  mark("/", kSlash);
  mark("?", kQuestion);
  mark("#", kHash);
  return t;
}();

bool Is(char c, std::uint16_t cls) {
  return (kByteClasses[static_cast<unsigned char>(c)] & cls) != 0;
}

bool IsPatternSpace(char c) {
  return Is(c, kPatternSpace);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether s holds the letters of lower (lower-case ASCII letters only) at at, in any case.
// Setting bit 0x20 lower-cases an ASCII letter and turns no other byte into one.
bool HasLettersAt(std::string_view s, std::size_t at, std::string_view lower) {
  if (at > s.size() || s.size() - at < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if ((s[at + i] | 0x20) != lower[i]) return false;
  }
  return true;
}

bool HasAt(std::string_view s, std::size_t at, std::string_view literal) {
  return at <= s.size() && s.substr(at).starts_with(literal);
}

std::size_t Find(std::string_view s, char c, std::size_t from) {
  if (from >= s.size()) return kNpos;
  const void* hit = std::memchr(s.data() + from, c, s.size() - from);
  return hit == nullptr ? kNpos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
}

void Add(Candidates& out, std::string_view s, std::size_t begin, std::size_t end) {
  out.push_back({s.substr(begin, end - begin), static_cast<std::int64_t>(begin)});
}

// Pass 1. A match starts at a "[" whose first following "]" is directly followed by "(",
// and its group runs from there to the first ")" after it. So the leftmost match belongs to
// the first "](" that has a "[" at or after the search position with no "]" in between.
void MarkdownLinks(std::string_view s, Candidates& out) {
  std::size_t pos = 0;  // where the next match may start
  for (std::size_t close = Find(s, ']', 0); close != kNpos; close = Find(s, ']', close + 1)) {
    if (close + 1 >= s.size() || s[close + 1] != '(') continue;
    bool opened = false;
    for (std::size_t k = close; k > pos; --k) {
      if (s[k - 1] == ']') break;
      if (s[k - 1] == '[') {
        opened = true;
        break;
      }
    }
    if (!opened) continue;
    const std::size_t target = close + 2;
    const std::size_t end = Find(s, ')', target);
    if (end == kNpos) return;  // no later "](" can find a ")" either
    Add(out, s, target, end);
    pos = end + 1;
    close = end;
  }
}

// Passes 2 and 3. A match is name, white space, "=", white space and a non-empty value in
// double or single quotes; it is found from its "=".
void Attributes(std::string_view s, std::string_view name, Candidates& out) {
  std::size_t pos = 0;
  for (std::size_t eq = Find(s, '=', 0); eq != kNpos; eq = Find(s, '=', eq + 1)) {
    std::size_t nameEnd = eq;
    while (nameEnd > pos && IsPatternSpace(s[nameEnd - 1])) --nameEnd;
    if (nameEnd - pos < name.size() || !HasLettersAt(s, nameEnd - name.size(), name)) continue;
    std::size_t open = eq + 1;
    while (open < s.size() && IsPatternSpace(s[open])) ++open;
    if (open >= s.size() || (s[open] != '"' && s[open] != '\'')) continue;
    const std::size_t end = Find(s, s[open], open + 1);
    if (end == kNpos || end == open + 1) continue;
    Add(out, s, open + 1, end);
    pos = end + 1;
    eq = end;
  }
}

// Where "https?://" (in any case) starts, and where the text after it begins.
struct Scheme {
  std::size_t at;
  std::size_t rest;
};

std::vector<Scheme> FindSchemes(std::string_view s) {
  std::vector<Scheme> found;
  for (std::size_t colon = Find(s, ':', 0); colon != kNpos; colon = Find(s, ':', colon + 1)) {
    if (!HasAt(s, colon, "://")) continue;
    if (colon >= 4 && HasLettersAt(s, colon - 4, "http")) {
      found.push_back({colon - 4, colon + 3});
    } else if (colon >= 5 && HasLettersAt(s, colon - 5, "https")) {
      found.push_back({colon - 5, colon + 3});
    }
  }
  return found;
}

// The end of the run of bytes from begin that keep is true for.
template <class Keep>
std::size_t RunEnd(std::string_view s, std::size_t begin, Keep keep) {
  std::size_t end = begin;
  while (end < s.size() && keep(s[end])) ++end;
  return end;
}

// Pass 4: "<", the URL without white space or ">", and ">".
void AngleURLs(std::string_view s, const std::vector<Scheme>& schemes, Candidates& out) {
  std::size_t pos = 0;
  // A run that ended without ">" also ends there for every later start inside it.
  std::size_t failedUntil = 0;
  for (const Scheme& m : schemes) {
    if (m.at == 0 || m.at - 1 < pos || m.at < failedUntil || s[m.at - 1] != '<') continue;
    const std::size_t end =
        RunEnd(s, m.rest, [](char c) { return c != '>' && !IsPatternSpace(c); });
    if (end == m.rest || end == s.size() || s[end] != '>') {
      failedUntil = end;
      continue;
    }
    Add(out, s, m.at, end);
    pos = end + 1;
  }
}

// Pass 5: the URL between a pair of double or single quotes, without white space.
void QuotedURLs(std::string_view s, const std::vector<Scheme>& schemes, Candidates& out) {
  std::size_t pos = 0;
  for (const Scheme& m : schemes) {
    if (m.at == 0 || m.at - 1 < pos) continue;
    const char quote = s[m.at - 1];
    if (quote != '"' && quote != '\'') continue;
    const std::size_t end =
        RunEnd(s, m.rest, [quote](char c) { return c != quote && !IsPatternSpace(c); });
    if (end == m.rest || end == s.size() || s[end] != quote) continue;
    Add(out, s, m.at, end);
    pos = end + 1;
  }
}

// Pass 6: the URL at a word boundary, up to white space, a bracket or a quote.
void BareURLs(std::string_view s, const std::vector<Scheme>& schemes, Candidates& out) {
  std::size_t pos = 0;
  for (const Scheme& m : schemes) {
    if (m.at < pos || (m.at > 0 && Is(s[m.at - 1], kWordChar))) continue;
    const std::size_t end = RunEnd(s, m.rest, [](char c) { return !Is(c, kBareStop); });
    if (end == m.rest) continue;
    Add(out, s, m.at, end);
    pos = end;
  }
}

// Bracket pairs of the delimiter trims: ( ), < >, [ ], { }. The pair of an opener or a
// closer, or -1.
constexpr std::array<std::int8_t, 256> PairTable(std::string_view brackets) {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (std::size_t i = 0; i < brackets.size(); ++i) {
    t[static_cast<unsigned char>(brackets[i])] = static_cast<std::int8_t>(i);
  }
  return t;
}
constexpr std::array<std::int8_t, 256> kOpenerPair = PairTable("(<[{");
constexpr std::array<std::int8_t, 256> kCloserPair = PairTable(")>]}");

int OpenerPair(char c) {
  return kOpenerPair[static_cast<unsigned char>(c)];
}
int CloserPair(char c) {
  return kCloserPair[static_cast<unsigned char>(c)];
}

// Openers and closers of each pair in the current text, counted the first time a bracket
// must be decided and kept up to date as bytes are dropped, so that trimming stays linear
// however many brackets the text holds and costs nothing for a text without them at its ends.
class BracketCounts {
 public:
  void Drop(char c) {
    if (counted_) Count(c, -1);
  }
  bool MoreOpeners(std::string_view current, int pair) {
    Ensure(current);
    return open_[Index(pair)] > close_[Index(pair)];
  }
  bool MoreClosers(std::string_view current, int pair) {
    Ensure(current);
    return close_[Index(pair)] > open_[Index(pair)];
  }

 private:
  static std::size_t Index(int pair) { return static_cast<std::size_t>(pair); }
  void Ensure(std::string_view current) {
    if (counted_) return;
    for (char c : current) Count(c, 1);
    counted_ = true;
  }
  void Count(char c, long delta) {
    if (const int o = OpenerPair(c); o >= 0) open_[Index(o)] += delta;
    if (const int k = CloserPair(c); k >= 0) close_[Index(k)] += delta;
  }
  bool counted_ = false;
  std::array<long, 4> open_{};
  std::array<long, 4> close_{};
};

void TrimLeading(std::string_view& s, BracketCounts& counts) {
  while (!s.empty()) {
    const char c = s.front();
    const int pair = OpenerPair(c);
    if (!Is(c, kLeadingDrop) && (pair < 0 || !counts.MoreOpeners(s, pair))) return;
    counts.Drop(c);
    s.remove_prefix(1);
  }
}

void TrimTrailing(std::string_view& s, BracketCounts& counts) {
  while (!s.empty()) {
    const char c = s.back();
    if (const int pair = CloserPair(c); pair >= 0) {
      if (!counts.MoreClosers(s, pair)) return;
    } else if (!Is(c, kTrailingDrop)) {
      return;
    }
    counts.Drop(c);
    s.remove_suffix(1);
  }
}

// TrimSpace, which need not look at a text that starts and ends with a visible ASCII byte.
std::string_view TrimSurroundingSpace(std::string_view s) {
  auto visible = [](char c) { return c > ' ' && c < 0x7F; };
  if (!s.empty() && visible(s.front()) && visible(s.back())) return s;
  return text::TrimSpace(s);
}

// The text after "http://" or "https://" (in any case), or npos for any other text.
std::size_t AuthorityStart(std::string_view s) {
  if (!HasLettersAt(s, 0, "http")) return kNpos;
  if (HasAt(s, 4, "://")) return 7;
  if (HasLettersAt(s, 4, "s") && HasAt(s, 5, "://")) return 8;
  return kNpos;
}

// A "%" followed by two hexadecimal digits starts at i.
bool IsEscapeAt(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && Is(s[i + 1], kHexDigit) && Is(s[i + 2], kHexDigit);
}

// A host may escape only non-ASCII bytes, and "%" itself as "%25".
bool HostEscapesAllowed(std::string_view hostPort) {
  for (std::size_t i = 0; i < hostPort.size(); ++i) {
    if (hostPort[i] == '%' && IsEscapeAt(hostPort, i) && HexValue(hostPort[i + 1]) < 8 &&
        hostPort.substr(i, 3) != "%25") {
      return false;
    }
  }
  return true;
}

bool PortAllowed(std::string_view hostPort) {
  if (hostPort.starts_with('[')) {
    const std::size_t close = hostPort.rfind(']');
    if (close == kNpos) return true;
    const std::string_view after = hostPort.substr(close + 1);
    return after.empty() || (after.front() == ':' && IsDigits(after.substr(1)));
  }
  const std::size_t colon = hostPort.rfind(':');
  return colon == kNpos || IsDigits(hostPort.substr(colon + 1));
}

bool UserInfoAllowed(std::string_view userInfo) {
  return std::all_of(userInfo.begin(), userInfo.end(), [](char c) { return Is(c, kUserInfo); });
}

// The authority of an absolute http(s) URL (the text after "//" up to the first "/", "?" or
// "#"), or nullopt when the URL does not parse: it holds a control byte (below 0x20, or
// 0x7F), or a "%" in the path or the fragment that starts no escape. The path runs to the
// first "?" or "#", the query (not examined) to the first "#", the fragment to the end.
std::optional<std::string_view> ParsedAuthority(std::string_view s, std::size_t authorityStart) {
  enum { kInAuthority, kInPath, kInQuery, kInFragment } part = kInAuthority;
  std::size_t authorityEnd = s.size();
  for (std::size_t i = authorityStart; i < s.size(); ++i) {
    const char c = s[i];
    if (!Is(c, kControl | kPercent | kSlash | kQuestion | kHash)) continue;
    if (Is(c, kControl)) return std::nullopt;
    if (part == kInAuthority && c != '%') authorityEnd = i;
    if (c == '%') {
      if ((part == kInPath || part == kInFragment) && !IsEscapeAt(s, i)) return std::nullopt;
    } else if (c == '#') {
      part = kInFragment;
    } else if (c == '?') {
      if (part != kInFragment) part = kInQuery;
    } else if (part == kInAuthority) {  // "/"
      part = kInPath;
    }
  }
  return s.substr(authorityStart, authorityEnd - authorityStart);
}

// The authority parses: user information (before its last "@") of allowed bytes only, a
// port of digits, and host escapes of non-ASCII bytes only. The host and port are returned.
std::optional<std::string_view> ParsedHostPort(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  if (at != kNpos && !UserInfoAllowed(authority.substr(0, at))) return std::nullopt;
  const std::string_view hostPort = at == kNpos ? authority : authority.substr(at + 1);
  if (!PortAllowed(hostPort) || !HostEscapesAllowed(hostPort)) return std::nullopt;
  return hostPort;
}

// The host name without a trailing port (":" and digits, or ":" alone) and without the
// brackets of an IPv6 literal.
std::string_view HostName(std::string_view hostPort) {
  std::string_view host = hostPort;
  if (const std::size_t colon = host.rfind(':');
      colon != kNpos && IsDigits(host.substr(colon + 1))) {
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

// Two or more labels joined by dots, each 1 to 63 letters, digits or hyphens that neither
// starts nor ends with a hyphen. This also rejects the empty host and any host holding one of
// "[]{}".
bool HostAccepted(std::string_view host) {
  std::size_t labels = 0;
  std::size_t labelStart = 0;
  auto labelEnds = [&](std::size_t end) {
    const std::size_t length = end - labelStart;
    ++labels;
    return length > 0 && length <= 63 && host[labelStart] != '-' && host[end - 1] != '-';
  };
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '.') {
      if (!labelEnds(i)) return false;
      labelStart = i + 1;
    } else if (!Is(c, kHostLabel)) {
      return false;
    }
  }
  return labelEnds(host.size()) && labels >= 2;
}

}  // namespace

std::vector<matchCandidate> extractCandidateMatches(std::string_view content) {
  Candidates out;
  MarkdownLinks(content, out);
  Attributes(content, "href", out);
  Attributes(content, "src", out);
  const std::vector<Scheme> schemes = FindSchemes(content);
  AngleURLs(content, schemes, out);
  QuotedURLs(content, schemes, out);
  BareURLs(content, schemes, out);
  return out;
}

std::string_view sanitizeURLToken(std::string_view token) {
  std::string_view s = TrimSurroundingSpace(token);
  if (s.size() >= 2 && s.front() == '<' && s.back() == '>') s = s.substr(1, s.size() - 2);
  if (!s.empty() && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    s = s.size() == 1 ? s.substr(0, 0) : s.substr(1, s.size() - 2);
  }
  s = trimDelimiters(s);
  const std::size_t authorityStart = AuthorityStart(s);
  if (authorityStart == kNpos) return {};
  const std::optional<std::string_view> authority = ParsedAuthority(s, authorityStart);
  if (!authority) return {};
  // The usual authority is a host name alone, which passes every test of the full path.
  if (HostAccepted(*authority)) return s;
  const std::optional<std::string_view> hostPort = ParsedHostPort(*authority);
  if (!hostPort || !HostAccepted(HostName(*hostPort))) return {};
  return s;
}

std::string_view trimLeadingDelimiters(std::string_view s) {
  BracketCounts counts;
  TrimLeading(s, counts);
  return s;
}

std::string_view trimTrailingDelimiters(std::string_view s) {
  BracketCounts counts;
  TrimTrailing(s, counts);
  return s;
}

std::string_view trimDelimiters(std::string_view s) {
  if (s.empty()) return s;
  BracketCounts counts;
  while (true) {
    const std::size_t before = s.size();
    TrimLeading(s, counts);
    TrimTrailing(s, counts);
    if (s.size() == before) return s;
  }
}

LineCol computeLineCol(std::string_view content, std::int64_t offset) {
  if (offset <= 0) return {};
  const std::size_t end = std::min(static_cast<std::size_t>(offset), content.size());
  const std::string_view before = content.substr(0, end);
  LineCol at;
  std::size_t lineStart = 0;
  for (std::size_t nl = Find(before, '\n', 0); nl != kNpos; nl = Find(before, '\n', nl + 1)) {
    ++at.line;
    lineStart = nl + 1;
  }
  at.col = static_cast<std::int64_t>(end - lineStart) + 1;
  return at;
}

LineCol LineCounter::At(std::int64_t offset) {
  const std::size_t end =
      offset <= 0 ? 0 : std::min(static_cast<std::size_t>(offset), content_.size());
  if (end < counted_) *this = LineCounter(content_);
  for (std::size_t nl = Find(content_.substr(0, end), '\n', counted_); nl != kNpos;
       nl = Find(content_.substr(0, end), '\n', nl + 1)) {
    ++line_;
    lineStart_ = nl + 1;
  }
  counted_ = end;
  return {line_, static_cast<std::int64_t>(end - lineStart_) + 1};
}

}  // namespace korvel::fsurls
