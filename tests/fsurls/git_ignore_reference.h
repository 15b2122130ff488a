#pragma once

#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A git ignore file read the plain way, to hold the rules' tables and automata to: each line
// read as gitignore(5) describes, each pattern matched by backtracking over its text, the
// rules tried from the last one back.
namespace korvel::fsurls::testing {

class GitIgnoreReference {
 public:
  struct Rule {
    std::size_t line;
    std::string pattern;  // without "!", a leading "/" and a trailing "/"
    bool negative;
    bool directoryOnly;
    bool nameOnly;
  };

  explicit GitIgnoreReference(std::string_view content) {
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    std::size_t number = 0;
    for (std::size_t start = 0; start < content.size();) {
      std::size_t end = content.find('\n', start);
      if (end == std::string_view::npos) end = content.size();
      ++number;
      AddLine(number, content.substr(start, end - start));
      start = end + 1;
    }
  }

  // The line of the last rule that matches, or none.
  std::optional<Rule> Match(std::string_view path, bool isDir) const {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
      if (it->directoryOnly && !isDir) continue;
      if (it->nameOnly ? Wildcard(it->pattern, name).Matches() : PathMatches(*it, path)) {
        return *it;
      }
    }
    return std::nullopt;
  }

 private:
  void AddLine(std::size_t number, std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos) {
      line = line.substr(0, nul);
    }
    // Trailing spaces go, but for one after a "\".
    std::size_t keep = line.size();
    while (keep > 0 && line[keep - 1] == ' ') {
      std::size_t backslashes = 0;
      while (backslashes + 1 < keep && line[keep - 2 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 1) break;
      --keep;
    }
    line = line.substr(0, keep);
    Rule rule{number, {}, false, false, false};
    if (line.starts_with('!')) {
      rule.negative = true;
      line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
      rule.directoryOnly = true;
      line.remove_suffix(1);
    }
    rule.nameOnly = line.find('/') == std::string_view::npos;
    if (line.starts_with('/')) line.remove_prefix(1);
    if (line.empty()) return;  // matches nothing
    rule.pattern = std::string(line);
    rules_.push_back(std::move(rule));
  }

  // The text up to the first wildcard is compared as it is; the rest is a pattern of its
  // own, so that a "**" right after that text counts as at the start.
  static bool PathMatches(const Rule& rule, std::string_view path) {
    const std::string_view p = rule.pattern;
    const std::size_t head = std::min(p.find_first_of("*?[\\"), p.size());
    if (!path.starts_with(p.substr(0, head))) return false;
    return Wildcard(p.substr(head), path.substr(head)).Matches();
  }

  // A pattern against a text, position by position, each pair of positions decided once.
  class Wildcard {
   public:
    Wildcard(std::string_view p, std::string_view t)
        : p_(p), t_(t), memo_((p.size() + 1) * (t.size() + 1), kUnknown) {}

    bool Matches() { return At(0, 0); }

   private:
    static constexpr signed char kUnknown = -1;

    bool At(std::size_t pi, std::size_t ti) {
      signed char& known = memo_[pi * (t_.size() + 1) + ti];
      if (known == kUnknown) known = Decide(pi, ti) ? 1 : 0;
      return known == 1;
    }

    bool Element(std::size_t ti) const { return ti < t_.size() && t_[ti] != '/'; }

    bool Decide(std::size_t pi, std::size_t ti) {
      if (pi == p_.size()) return ti == t_.size();
      switch (p_[pi]) {
        case '\\':
          return pi + 1 < p_.size() && ti < t_.size() && t_[ti] == p_[pi + 1] && At(pi + 2, ti + 1);
        case '?':
          return Element(ti) && At(pi + 1, ti + 1);
        case '[': {
          std::size_t end = 0;
          const std::optional<std::bitset<256>> members = Class(pi, end);
          return members && Element(ti) && members->test(static_cast<unsigned char>(t_[ti])) &&
                 At(end, ti + 1);
        }
        case '*':
          return Stars(pi, ti);
        default:
          return ti < t_.size() && t_[ti] == p_[pi] && At(pi + 1, ti + 1);
      }
    }

    bool Stars(std::size_t pi, std::size_t ti) {
      std::size_t after = pi;
      while (after < p_.size() && p_[after] == '*') ++after;
      const bool whole = after - pi >= 2 && (pi == 0 || p_[pi - 1] == '/') &&
                         (after == p_.size() || p_[after] == '/' ||
                          (p_[after] == '\\' && after + 1 < p_.size() && p_[after + 1] == '/'));
      if (whole && after < p_.size() && p_[after] == '/') {
        // No element at all, or elements up to and with a "/".
        if (At(after + 1, ti)) return true;
        for (std::size_t k = ti; k < t_.size(); ++k) {
          if (t_[k] == '/' && At(after + 1, k + 1)) return true;
        }
        return false;
      }
      for (std::size_t k = ti;; ++k) {
        if (At(after, k)) return true;
        if (k == t_.size() || (!whole && t_[k] == '/')) return false;
      }
    }

    // The members of the class that starts at pi, and where it ends; none when it never
    // closes or names an unknown class.
    std::optional<std::bitset<256>> Class(std::size_t pi, std::size_t& end) const {
      std::bitset<256> set;
      std::size_t i = pi + 1;
      const bool negated = i < p_.size() && (p_[i] == '!' || p_[i] == '^');
      if (negated) ++i;
      int previous = 0;
      for (bool first = true;; first = false, ++i) {
        if (i >= p_.size()) return std::nullopt;
        const auto c = static_cast<unsigned char>(p_[i]);
        if (c == ']' && !first) break;
        if (c == '\\') {
          if (++i >= p_.size()) return std::nullopt;
          previous = static_cast<unsigned char>(p_[i]);
          set.set(static_cast<std::size_t>(previous));
        } else if (c == '-' && previous != 0 && i + 1 < p_.size() && p_[i + 1] != ']') {
          if (p_[++i] == '\\' && ++i >= p_.size()) return std::nullopt;
          for (int b = previous; b <= static_cast<unsigned char>(p_[i]); ++b) {
            set.set(static_cast<std::size_t>(b));
          }
          previous = 0;
        } else if (c == '[' && i + 1 < p_.size() && p_[i + 1] == ':') {
          const std::size_t close = p_.find(']', i + 2);
          if (close == std::string_view::npos) return std::nullopt;
          const std::string_view inside = p_.substr(i + 2, close - i - 2);
          if (inside.empty() || inside.back() != ':') {
            set.set('[');
            previous = '[';
            continue;  // the ":" is the next member
          }
          if (!AddNamed(inside.substr(0, inside.size() - 1), set)) return std::nullopt;
          i = close;
          previous = 0;
        } else {
          set.set(c);
          previous = c;
        }
      }
      end = i + 1;
      if (negated) set.flip();
      return set;
    }

    // The ASCII members of a class by name, as git's own character table has them.
    static bool AddNamed(std::string_view name, std::bitset<256>& set) {
      for (int c = 0; c < 128; ++c) {
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        const bool digit = c >= '0' && c <= '9';
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        const bool print = c >= 0x20 && c <= 0x7E;
        const bool graph = print && c != ' ';
        const bool alnum = upper || lower || digit;
        bool in = false;
        if (name == "alnum") {
          in = alnum;
        } else if (name == "alpha") {
          in = upper || lower;
        } else if (name == "blank") {
          in = c == ' ' || c == '\t';
        } else if (name == "cntrl") {
          in = c < 0x20 || c == 0x7F;
        } else if (name == "digit") {
          in = digit;
        } else if (name == "graph") {
          in = graph;
        } else if (name == "lower") {
          in = lower;
        } else if (name == "print") {
          in = print;
        } else if (name == "punct") {
          in = graph && !alnum;
        } else if (name == "space") {
          in = space;
        } else if (name == "upper") {
          in = upper;
        } else if (name == "xdigit") {
          in = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        } else {
          return false;
        }
        if (in) set.set(static_cast<std::size_t>(c));
      }
      return true;
    }

    std::string_view p_;
    std::string_view t_;
    std::vector<signed char> memo_;
  };

  std::vector<Rule> rules_;
};

}  // namespace korvel::fsurls::testing
