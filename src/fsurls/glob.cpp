#include "fsurls/glob.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/utf8.h"

namespace korvel::fsurls {
namespace {

// Deeper nesting of "{...}" is refused, so that parsing never exhausts the stack.
constexpr int kMaxBraceDepth = 64;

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
    const utf8::Rune r = utf8::DecodeAt(p_, i_);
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
        // Only exactly two stars can form a "**" component; longer runs act as "*".
        seq.push_back({run == 2 ? Node::Kind::kGlobstar : Node::Kind::kStar, 0, {}, {}});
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

  // One class member: any character; "]" only escaped.
  Expected<char32_t> ParseMember() {
    if (AtEnd()) return Fail("unterminated '['");
    const char c = Peek();
    if (c == ']') return Fail("unescaped ']' in a character class");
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
      // A "-" between two members forms a range; first, last or after a range it is a
      // member itself.
      if (i_ + 1 < p_.size() && Peek() == '-' && p_[i_ + 1] != ']') {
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

Expected<std::string> GlobToRegex(std::string_view pattern) {
  std::string buf;
  auto seq = Parser(utf8::Valid(pattern, buf)).Parse();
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
  return RE2::FullMatch(utf8::Valid(path, buf), *re_);
}

Expected<bool> GlobMatch(std::string_view pattern, std::string_view path) {
  auto glob = Glob::Compile(pattern);
  if (!glob) return std::unexpected(glob.error());
  return glob->Match(path);
}

}  // namespace korvel::fsurls
