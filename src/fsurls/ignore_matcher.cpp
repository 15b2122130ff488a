#include "fsurls/ignore_matcher.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "base/text_hash.h"
#include "base/utf8.h"
#include "fsurls/ignore_rule.h"
#include "fsurls/rule_sets.h"

namespace korvel::fsurls {
namespace {

// Rules whose expression is decided by comparing text, without an automaton. A rule's
// expression is "^(|.*/)X" (at any depth) or "^(|/)X" (anchored), followed by "(|/.*)$" (the
// name and everything below) or "(|.*)$" (after a trailing "/", only what is below).
enum class Depth { kAny, kAnchored };
enum class Extent { kNameAndBelow, kBelowOnly };

// How X is built: a literal text, "*" followed by a literal (a name's end), or a literal
// followed by "*" (a name's start). The two last never hold "/".
enum class Form { kLiteral, kSuffix, kPrefix };

struct SimpleRule {
  Form form;
  Depth depth;
  Extent extent;
  std::string text;
};

constexpr std::string_view kAnyDepth = "^(|.*/)";
constexpr std::string_view kAnchored = "^(|/)";
constexpr std::string_view kNameAndBelow = "(|/.*)$";
constexpr std::string_view kBelowOnly = "(|.*)$";
constexpr std::string_view kComponents = "(|.*/)";  // a leading "**/"
constexpr std::string_view kBelow = "(|/.*)";       // a trailing "/**"
constexpr std::string_view kStar = "([^/]*)";

// Reads X as literal text, an escaped punctuation character standing for itself. Fails at
// anything with a meaning of its own in an expression.
std::optional<std::string> LiteralText(std::string_view x) {
  std::string out;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const char c = x[i];
    if (c == '\\') {
      if (i + 1 == x.size()) return std::nullopt;
      const char next = x[++i];
      const bool punct = std::string_view("!\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~").find(next) !=
                         std::string_view::npos;
      if (!punct) return std::nullopt;
      out += next;
    } else if (std::string_view(".*+?()[]{}|^$").find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<SimpleRule> SimpleShape(std::string_view expr) {
  SimpleRule rule{};
  if (expr.starts_with(kAnyDepth)) {
    rule.depth = Depth::kAny;
    expr.remove_prefix(kAnyDepth.size());
  } else if (expr.starts_with(kAnchored)) {
    rule.depth = Depth::kAnchored;
    expr.remove_prefix(kAnchored.size());
  } else {
    return std::nullopt;
  }
  if (expr.ends_with(kNameAndBelow)) {
    rule.extent = Extent::kNameAndBelow;
    expr.remove_suffix(kNameAndBelow.size());
    while (expr.ends_with(kBelow)) expr.remove_suffix(kBelow.size());
  } else if (expr.ends_with(kBelowOnly)) {
    rule.extent = Extent::kBelowOnly;
    expr.remove_suffix(kBelowOnly.size());
  } else {
    return std::nullopt;
  }
  if (rule.depth == Depth::kAny) {
    while (expr.starts_with(kComponents)) expr.remove_prefix(kComponents.size());
  }
  rule.form = Form::kLiteral;
  if (rule.depth == Depth::kAny && expr.starts_with(kStar)) {
    rule.form = Form::kSuffix;
    expr.remove_prefix(kStar.size());
  } else if (rule.depth == Depth::kAny && expr.ends_with(kStar)) {
    rule.form = Form::kPrefix;
    expr.remove_suffix(kStar.size());
  }
  std::optional<std::string> text = LiteralText(expr);
  if (!text || !utf8::IsValid(*text)) return std::nullopt;  // invalid text is no rule at all
  if (rule.form != Form::kLiteral) {
    // The name's end or start, then the trailing "/" of a rule for what is below.
    if (rule.extent == Extent::kBelowOnly) {
      if (!text->ends_with('/')) return std::nullopt;
      text->pop_back();
    }
    if (text->find('/') != std::string::npos) return std::nullopt;
    if (rule.form == Form::kPrefix && text->empty()) return std::nullopt;
  } else if (text->empty() || (rule.extent == Extent::kBelowOnly && !text->ends_with('/'))) {
    return std::nullopt;
  }
  rule.text = std::move(*text);
  return rule;
}

// The highest rule number that matched so far, -1 for none.
struct Latest {
  int rule = -1;
  void Offer(int r) { rule = std::max(rule, r); }
};

// Rule numbers per text; -1 where no rule of that kind holds the text.
struct Slots {
  std::array<int, 4> rule{-1, -1, -1, -1};
  static std::size_t Slot(Depth d, Extent e) {
    return (d == Depth::kAnchored ? 2U : 0U) + (e == Extent::kBelowOnly ? 1U : 0U);
  }
};

using TextTable = std::unordered_map<std::string, Slots, TextHash, std::equal_to<>>;

// The rules of one form, looked up by text.
class TextRules {
 public:
  void Add(const SimpleRule& r, int number) {
    Slots& slots = table_[r.text];
    int& slot = slots.rule[Slots::Slot(r.depth, r.extent)];
    slot = std::max(slot, number);
    const std::size_t slashes =
        static_cast<std::size_t>(std::count(r.text.begin(), r.text.end(), '/'));
    maxSlashes_ = std::max(maxSlashes_, slashes);
    if (std::find(lengths_.begin(), lengths_.end(), r.text.size()) == lengths_.end()) {
      lengths_.push_back(r.text.size());
      std::sort(lengths_.begin(), lengths_.end());
    }
  }
  bool Empty() const { return table_.empty(); }
  std::size_t MaxSlashes() const { return maxSlashes_; }
  const std::vector<std::size_t>& Lengths() const { return lengths_; }
  const Slots* Find(std::string_view text) const {
    auto it = table_.find(text);
    return it == table_.end() ? nullptr : &it->second;
  }

 private:
  TextTable table_;
  std::size_t maxSlashes_ = 0;
  std::vector<std::size_t> lengths_;
};

}  // namespace

struct IgnoreMatcher::Compiled {
  std::vector<bool> negate;  // of each rule, by number
  TextRules literals;
  TextRules suffixes;
  TextRules prefixes;
  RuleSets sets{IgnoreRuleOptions(), RE2::UNANCHORED};

  TextRules& Table(Form form) {
    return form == Form::kLiteral ? literals : form == Form::kSuffix ? suffixes : prefixes;
  }

  // The highest number among the literal, name-end and name-start rules that match.
  int MatchText(std::string_view path) const {
    Latest latest;
    const std::size_t n = path.size();
    const bool leadingSlash = !path.empty() && path[0] == '/';
    for (std::size_t start = 0;;) {
      const bool anchoredHere = start == 0 || (start == 1 && leadingSlash);
      // Literal texts from this start to a later boundary ("/" or the end).
      if (!literals.Empty()) {
        std::size_t at = start;
        for (std::size_t slashes = 0; slashes <= literals.MaxSlashes(); ++slashes) {
          const std::size_t end = std::min(path.find('/', at), n);
          if (end > start) {
            if (const Slots* s = literals.Find(path.substr(start, end - start))) {
              latest.Offer(s->rule[0]);
              if (anchoredHere) latest.Offer(s->rule[2]);
            }
          }
          if (end == n) break;
          // The same text with the "/" that ends it, for the rules of what is below.
          if (slashes + 1 <= literals.MaxSlashes()) {
            if (const Slots* s = literals.Find(path.substr(start, end + 1 - start))) {
              latest.Offer(s->rule[1]);
              if (anchoredHere) latest.Offer(s->rule[3]);
            }
          }
          at = end + 1;
        }
      }
      const std::size_t nameEnd = std::min(path.find('/', start), n);
      const std::string_view name = path.substr(start, nameEnd - start);
      const bool below = nameEnd < n;
      auto offer = [&](const Slots* s) {
        if (s == nullptr) return;
        latest.Offer(s->rule[0]);
        if (below) latest.Offer(s->rule[1]);
      };
      for (const std::size_t len : suffixes.Lengths()) {
        if (len > name.size()) break;
        offer(suffixes.Find(name.substr(name.size() - len)));
      }
      for (const std::size_t len : prefixes.Lengths()) {
        if (len > name.size()) break;
        offer(prefixes.Find(name.substr(0, len)));
      }
      if (!below) break;
      start = nameEnd + 1;
    }
    return latest.rule;
  }
};

IgnoreMatcher::IgnoreMatcher(const std::vector<std::string>& lines) {
  auto compiled = std::make_shared<Compiled>();
  for (const std::string& line : lines) {
    std::optional<IgnoreRule> rule = ParseIgnoreLine(line);
    if (!rule) continue;
    const int number = static_cast<int>(compiled->negate.size());
    compiled->negate.push_back(rule->negate);
    if (const std::optional<SimpleRule> simple = SimpleShape(rule->expression)) {
      compiled->Table(simple->form).Add(*simple, number);
      continue;
    }
    compiled->sets.Add(number, std::move(rule->expression));
  }
  compiled->sets.Finish();
  compiled_ = std::move(compiled);
}

bool IgnoreMatcher::Match(std::string_view path) const {
  if (!compiled_ || compiled_->negate.empty()) return false;  // moved from, or no rules
  std::string buf;
  const std::string_view text = utf8::Valid(path, buf);
  const int latest = compiled_->sets.Latest(text, compiled_->MatchText(text));
  return latest >= 0 && !compiled_->negate[static_cast<std::size_t>(latest)];
}

}  // namespace korvel::fsurls
