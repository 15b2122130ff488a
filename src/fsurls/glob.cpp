#include "fsurls/glob.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace korvel::fsurls {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Deeper nesting of "{...}" is refused, so that parsing never exhausts the stack.
constexpr int kMaxBraceDepth = 64;

struct Rune {
  char32_t cp;
  std::size_t len;
};

unsigned Byte(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// Decodes the UTF-8 sequence at s[i]; an invalid byte decodes as U+FFFD of length 1, and so
// do overlong forms, surrogates and values above U+10FFFF.
Rune DecodeRune(std::string_view s, std::size_t i) {
  const unsigned b0 = Byte(s, i);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  if (i + len > s.size()) return {kReplacement, 1};
  const unsigned b1 = Byte(s, i + 1);
  if (b1 < lo || b1 > hi) return {kReplacement, 1};
  char32_t cp = b0 & (0x7Fu >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned b = Byte(s, i + k);
    if ((b & 0xC0) != 0x80) return {kReplacement, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len};
}

// Index of the first byte that starts no valid sequence, or npos.
std::size_t FirstInvalid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII runs, eight bytes at a time.
    for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
    }
    while (i < s.size() && Byte(s, i) < 0x80) ++i;
    if (i == s.size()) break;
    const Rune r = DecodeRune(s, i);
    if (r.cp == kReplacement && r.len == 1) return i;
    i += r.len;
  }
  return std::string_view::npos;
}

// A pattern parsed into a tree, so that "**" can be judged by its neighbours.
struct Node;
using Seq = std::vector<Node>;
struct Node {
  enum class Kind { kLiteral, kAnyChar, kStar, kGlobstar, kClass, kAlternatives };
  Kind kind;
  char32_t cp = 0;        // kLiteral
  std::string regex;      // kClass: the RE2 class
  std::vector<Seq> alts;  // kAlternatives
};

std::string Hex(char32_t cp) {
  return fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(cp));
}

struct Range {
  char32_t lo;
  char32_t hi;
};

// The RE2 class of the ranges, never matching "/".
std::string ClassRegex(const std::vector<Range>& ranges, bool negated) {
  std::string out = negated ? "[^\\x{2F}" : "[";
  bool empty = true;
  auto add = [&](char32_t lo, char32_t hi) {
    if (lo > hi) return;
    out += lo == hi ? Hex(lo) : Hex(lo) + "-" + Hex(hi);
    empty = false;
  };
  for (const Range& r : ranges) {
    if (negated || r.hi < U'/' || r.lo > U'/') {
      add(r.lo, r.hi);
    } else {
      if (r.lo < U'/') add(r.lo, U'/' - 1);
      if (r.hi > U'/') add(U'/' + 1, r.hi);
    }
  }
  if (!negated && empty) return "[^\\x{0}-\\x{10FFFF}]";  // matches nothing
  return out + "]";
}

class Parser {
 public:
  explicit Parser(std::string_view pattern) : p_(pattern) {}

  Expected<Seq> Parse() {
    Seq seq;
    if (auto st = ParseSeq(seq, 0); !st) return std::unexpected(st.error());
    return seq;
  }

 private:
  bool AtEnd() const { return i_ >= p_.size(); }
  char Peek() const { return p_[i_]; }

  char32_t NextRune() {
    const Rune r = DecodeRune(p_, i_);
    i_ += r.len;
    return r.cp;
  }

  // Parses up to the end, or inside alternatives up to the "," or "}" that ends this one.
  Status ParseSeq(Seq& seq, int depth) {
    while (!AtEnd()) {
      const char c = Peek();
      if (depth > 0 && (c == ',' || c == '}')) return {};
      if (c == '\\') {
        ++i_;
        if (AtEnd()) return Fail("trailing backslash");
        seq.push_back({Node::Kind::kLiteral, NextRune(), {}, {}});
      } else if (c == '*') {
        std::size_t run = 0;
        while (!AtEnd() && Peek() == '*') ++i_, ++run;
        seq.push_back({run >= 2 ? Node::Kind::kGlobstar : Node::Kind::kStar, 0, {}, {}});
      } else if (c == '?') {
        ++i_;
        seq.push_back({Node::Kind::kAnyChar, 0, {}, {}});
      } else if (c == '[') {
        ++i_;
        auto cls = ParseClass();
        if (!cls) return std::unexpected(cls.error());
        seq.push_back({Node::Kind::kClass, 0, std::move(*cls), {}});
      } else if (c == '{') {
        ++i_;
        if (depth + 1 > kMaxBraceDepth) return Fail("alternatives nested too deeply");
        Node node{Node::Kind::kAlternatives, 0, {}, {}};
        if (auto st = ParseAlternatives(node.alts, depth + 1); !st) return st;
        seq.push_back(std::move(node));
      } else {
        seq.push_back({Node::Kind::kLiteral, NextRune(), {}, {}});
      }
    }
    if (depth > 0) return Fail("unterminated '{'");
    return {};
  }

  Status ParseAlternatives(std::vector<Seq>& alts, int depth) {
    while (true) {
      Seq alt;
      if (auto st = ParseSeq(alt, depth); !st) return st;
      alts.push_back(std::move(alt));
      const char c = Peek();  // ParseSeq stops only at "," or "}" here
      ++i_;
      if (c == '}') return {};
    }
  }

  // One class member: any character but an unescaped "-" or "]".
  Expected<char32_t> ParseMember() {
    if (AtEnd()) return Fail("unterminated '['");
    const char c = Peek();
    if (c == '-' || c == ']') return Fail(fmt::format("unescaped '{}' in a character class", c));
    if (c == '\\') {
      ++i_;
      if (AtEnd()) return Fail("unterminated '['");
    }
    return NextRune();
  }

  Expected<std::string> ParseClass() {
    bool negated = false;
    if (!AtEnd() && (Peek() == '!' || Peek() == '^')) {
      negated = true;
      ++i_;
    }
    std::vector<Range> ranges;
    while (true) {
      if (AtEnd()) return Fail("unterminated '['");
      if (Peek() == ']' && !ranges.empty()) {
        ++i_;
        return ClassRegex(ranges, negated);
      }
      auto lo = ParseMember();
      if (!lo) return std::unexpected(lo.error());
      char32_t hi = *lo;
      if (!AtEnd() && Peek() == '-') {
        ++i_;
        auto end = ParseMember();
        if (!end) return std::unexpected(end.error());
        hi = *end;
      }
      ranges.push_back({*lo, hi});
    }
  }

  std::string_view p_;
  std::size_t i_ = 0;
};

bool IsSlash(const Node& n) {
  return n.kind == Node::Kind::kLiteral && n.cp == U'/';
}

std::string LiteralRegex(char32_t cp) {
  const bool plain = (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') ||
                     (cp >= U'0' && cp <= U'9') || cp == U'/' || cp == U'_';
  return plain ? std::string(1, static_cast<char>(cp)) : Hex(cp);
}

// Appends the expression of seq. before and after tell whether seq starts right after a
// component boundary (the start or a "/") and ends right before one (the end or a "/").
void EmitSeq(const Seq& seq, bool before, bool after, std::string& out) {
  const std::size_t n = seq.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Node& node = seq[i];
    const bool atStart = i == 0 ? before : IsSlash(seq[i - 1]);
    const bool atEnd = i + 1 == n ? after : IsSlash(seq[i + 1]);
    switch (node.kind) {
      case Node::Kind::kLiteral:
        if (IsSlash(node) && i + 2 == n && seq[i + 1].kind == Node::Kind::kGlobstar && after) {
          out += "(?:/.*)?";  // a trailing "/**" also matches the name itself
          ++i;
        } else {
          out += LiteralRegex(node.cp);
        }
        break;
      case Node::Kind::kAnyChar:
        out += "[^/]";
        break;
      case Node::Kind::kStar:
        out += "[^/]*";
        break;
      case Node::Kind::kGlobstar:
        if (!atStart || !atEnd) {
          out += "[^/]*";
        } else if (i + 1 < n) {
          out += "(?:.*/)?";  // "**/": any number of leading components, the "/" included
          ++i;
        } else {
          out += ".*";
        }
        break;
      case Node::Kind::kClass:
        out += node.regex;
        break;
      case Node::Kind::kAlternatives:
        out += "(?:";
        for (std::size_t k = 0; k < node.alts.size(); ++k) {
          if (k > 0) out += '|';
          EmitSeq(node.alts[k], atStart, atEnd, out);
        }
        out += ')';
        break;
    }
  }
}

}  // namespace

std::string_view ValidUtf8(std::string_view text, std::string& buf) {
  std::size_t bad = FirstInvalid(text);
  if (bad == std::string_view::npos) return text;
  buf.assign(text.substr(0, bad));
  for (std::size_t i = bad; i < text.size();) {
    const Rune r = DecodeRune(text, i);
    if (r.cp == kReplacement && r.len == 1) {
      buf += "\xEF\xBF\xBD";
    } else {
      buf.append(text.substr(i, r.len));
    }
    i += r.len;
  }
  return buf;
}

Expected<std::string> GlobToRegex(std::string_view pattern) {
  std::string buf;
  auto seq = Parser(ValidUtf8(pattern, buf)).Parse();
  if (!seq) return std::unexpected(seq.error());
  std::string out = "(?s:";
  EmitSeq(*seq, true, true, out);
  return out + ")";
}

Expected<Glob> Glob::Compile(std::string_view pattern) {
  auto regex = GlobToRegex(pattern);
  if (!regex) return std::unexpected(regex.error());
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<const RE2>(*regex, options);
  if (!re->ok()) return Fail("pattern too complex: " + re->error());
  return Glob(std::move(re));
}

bool Glob::Match(std::string_view path) const {
  if (!re_) return false;  // moved from
  std::string buf;
  return RE2::FullMatch(ValidUtf8(path, buf), *re_);
}

Expected<bool> GlobMatch(std::string_view pattern, std::string_view path) {
  auto glob = Glob::Compile(pattern);
  if (!glob) return std::unexpected(glob.error());
  return glob->Match(path);
}

}  // namespace korvel::fsurls
