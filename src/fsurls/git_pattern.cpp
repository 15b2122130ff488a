#include "fsurls/git_pattern.h"

#include <fmt/format.h>

#include <bitset>

namespace korvel::fsurls {
namespace {

bool IsWildcard(char c) {
  return c == '*' || c == '?' || c == '[' || c == '\\';
}

std::size_t LiteralHead(std::string_view p) {
  std::size_t n = 0;
  while (n < p.size() && !IsWildcard(p[n])) ++n;
  return n;
}

void AppendByte(unsigned char c, std::string& out) {
  const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '/' || c == '_';
  if (plain) {
    out += static_cast<char>(c);
  } else {
    out += fmt::format("\\x{{{:02X}}}", c);
  }
}

using Bytes = std::bitset<256>;

// The bytes of a named class, in the C locale; none for an unknown name.
std::optional<Bytes> NamedClass(std::string_view name) {
  Bytes set;
  auto add = [&](auto test) {
    for (int c = 0; c < 128; ++c) {
      if (test(c)) set.set(static_cast<std::size_t>(c));
    }
  };
  auto upper = [](int c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](int c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](int c) { return c >= '0' && c <= '9'; };
  auto alpha = [&](int c) { return upper(c) || lower(c); };
  auto graph = [](int c) { return c > 0x20 && c < 0x7F; };
  auto alnum = [&](int c) { return alpha(c) || digit(c); };
  if (name == "alnum") {
    add(alnum);
  } else if (name == "alpha") {
    add(alpha);
  } else if (name == "blank") {
    add([](int c) { return c == ' ' || c == '\t'; });
  } else if (name == "cntrl") {
    add([](int c) { return c < 0x20 || c == 0x7F; });
  } else if (name == "digit") {
    add(digit);
  } else if (name == "graph") {
    add(graph);
  } else if (name == "lower") {
    add(lower);
  } else if (name == "print") {
    add([](int c) { return c >= 0x20 && c < 0x7F; });
  } else if (name == "punct") {
    add([&](int c) { return graph(c) && !alnum(c); });
  } else if (name == "space") {
    add([](int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  } else if (name == "upper") {
    add(upper);
  } else if (name == "xdigit") {
    add([&](int c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
  } else {
    return std::nullopt;
  }
  return set;
}

// The class of the set's bytes; "/" never belongs to it.
std::optional<std::string> ClassExpression(Bytes set) {
  set.reset('/');
  if (set.none()) return std::nullopt;
  std::string out = "[";
  for (std::size_t c = 0; c < 256; ++c) {
    if (!set.test(c)) continue;
    std::size_t last = c;
    while (last + 1 < 256 && set.test(last + 1)) ++last;
    out += fmt::format("\\x{{{:02X}}}", c);
    if (last > c) out += fmt::format("-\\x{{{:02X}}}", last);
    c = last;
  }
  return out + "]";
}

// Translates a pattern as git's wildcard matcher reads it when "/" separates elements: "*"
// and "?" stay within an element, "**" spans elements only as a whole element (a run of stars
// from the start of the pattern or after a "/", up to its end or a "/"), a class never holds
// "/". The pattern starts at `start`: a "**" there counts as at its start.
class Translation {
 public:
  Translation(std::string_view p, std::size_t start) : p_(p), i_(start), start_(start) {}

  std::optional<std::string> Run() {
    for (std::size_t k = 0; k < start_; ++k) AppendByte(static_cast<unsigned char>(p_[k]), out_);
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (c == '\\') {
        if (++i_ == p_.size()) return std::nullopt;  // nothing left to escape
        AppendByte(static_cast<unsigned char>(p_[i_++]), out_);
      } else if (c == '?') {
        out_ += "[^/]";
        ++i_;
      } else if (c == '*') {
        Stars();
      } else if (c == '[') {
        if (!Class()) return std::nullopt;
      } else {
        AppendByte(static_cast<unsigned char>(c), out_);
        ++i_;
      }
    }
    return std::move(out_);
  }

 private:
  void Stars() {
    const std::size_t first = i_;
    while (i_ < p_.size() && p_[i_] == '*') ++i_;
    const bool afterBoundary = first == start_ || p_[first - 1] == '/';
    const bool beforeBoundary = i_ == p_.size() || p_[i_] == '/' ||
                                (p_[i_] == '\\' && i_ + 1 < p_.size() && p_[i_ + 1] == '/');
    if (i_ - first < 2 || !afterBoundary || !beforeBoundary) {
      out_ += "[^/]*";
    } else if (i_ < p_.size() && p_[i_] == '/') {
      out_ += "(?:.*/)?";  // no element at all, or any run of them with their "/"
      ++i_;
    } else {
      out_ += ".*";
    }
  }

  // One class, from its "[" on; false when it never closes or names an unknown class.
  bool Class() {
    ++i_;
    bool negated = false;
    if (i_ < p_.size() && (p_[i_] == '!' || p_[i_] == '^')) {
      negated = true;
      ++i_;
    }
    Bytes set;
    int previous = 0;  // the last single member, 0 after a range or a named class
    // The first member may be "]"; the class ends at the next "]" after it.
    for (bool first = true;; first = false) {
      if (i_ >= p_.size()) return false;
      unsigned char c = static_cast<unsigned char>(p_[i_]);
      if (!first && c == ']') break;
      if (c == '\\') {
        if (++i_ >= p_.size()) return false;
        c = static_cast<unsigned char>(p_[i_]);
        set.set(c);
      } else if (c == '-' && previous != 0 && i_ + 1 < p_.size() && p_[i_ + 1] != ']') {
        ++i_;
        if (p_[i_] == '\\' && ++i_ >= p_.size()) return false;
        const auto hi = static_cast<unsigned char>(p_[i_]);
        for (int b = previous; b <= hi; ++b) set.set(static_cast<std::size_t>(b));
        c = 0;
      } else if (c == '[' && i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
        const std::size_t from = i_ + 2;
        const std::size_t close = p_.find(']', from);
        if (close == std::string_view::npos) return false;
        if (close == from || p_[close - 1] != ':') {
          set.set('[');  // no ":]": the "[" is a member, and the ":" the next one
        } else {
          const std::optional<Bytes> named = NamedClass(p_.substr(from, close - from - 1));
          if (!named) return false;
          set |= *named;
          i_ = close;
          c = 0;
        }
      } else {
        set.set(c);
      }
      previous = c;
      ++i_;
    }
    ++i_;  // the closing "]"
    if (negated) set.flip();
    const std::optional<std::string> expression = ClassExpression(set);
    if (!expression) {
      out_ += "[^\\x{00}-\\x{FF}]";  // nothing can stand here
    } else {
      out_ += *expression;
    }
    return true;
  }

  std::string_view p_;
  std::size_t i_;
  std::size_t start_;
  std::string out_;
};

}  // namespace

GitPattern ParseGitPattern(std::string_view line) {
  GitPattern pattern;
  if (line.starts_with('!')) {
    pattern.negative = true;
    line.remove_prefix(1);
  }
  if (line.ends_with('/')) {
    pattern.directoryOnly = true;
    line.remove_suffix(1);
  }
  pattern.nameOnly = line.find('/') == std::string_view::npos;
  pattern.text = std::string(line);
  pattern.literalHead = LiteralHead(line);
  return pattern;
}

std::optional<std::string> GitPatternExpression(const GitPattern& pattern) {
  if (pattern.nameOnly) return Translation(pattern.text, 0).Run();
  // A path pattern's leading "/" only anchors it; its literal head is compared as text, so a
  // "**" right after that head counts as at the start.
  std::string_view p = pattern.text;
  std::size_t head = pattern.literalHead;
  if (p.starts_with('/')) {
    p.remove_prefix(1);
    --head;
  }
  return Translation(p, head).Run();
}

}  // namespace korvel::fsurls
