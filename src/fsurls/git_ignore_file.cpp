/*
 * Turns the text of an ignore file into numbered rules and finds the highest-numbered one that
 * matches a path. The constructor splits and trims the lines and hands each to Compiled::Add,
 * which files the rule in one text table or automaton according to its shape. Finish then closes
 * the automata, and after that Compiled is only read. Match asks Latest, which tries the tables
 * first and the automata second and keeps the maximum number, so a later line overrides an earlier
 * one wherever the two are stored.
 */
#include "fsurls/git_ignore_file.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text_hash.h"
#include "fsurls/git_pattern.h"
#include "fsurls/rule_sets.h"

namespace korvel::fsurls {
namespace {

// The line without its trailing spaces, but for one escaped with "\".
std::string_view TrimTrailingSpaces(std::string_view line) {
  // Start of the current run of spaces, npos while the last byte read belongs to the text.
  std::size_t firstTrailing = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (firstTrailing == std::string_view::npos) firstTrailing = i;
      continue;
    }
    // A backslash takes the next byte with it, so an escaped space counts as text: "a\" followed
    // by two spaces keeps the first and loses the second. A backslash that ends the line escapes
    // nothing, and the line is returned whole.
    if (line[i] == '\\' && ++i == line.size()) return line;
    firstTrailing = std::string_view::npos;
  }
  return line.substr(0, std::min(firstTrailing, line.size()));
}

// The backslash counts too: a text with escapes differs from the bytes it matches, so it can't be
// a table key.
bool HasWildcard(std::string_view text) {
  return text.find_first_of("*?[\\") != std::string_view::npos;
}

// The latest rule number of each kind of path a text decides: any path, or directories only.
struct Slots {
  // Index 0 is for any path, 1 for directories only, the same order as in nameSets and pathSets;
  // -1 means no rule.
  std::array<int, 2> rule{-1, -1};
};

// Rules looked up by a text, with the lengths they have for name starts and ends.
class TextRules {
 public:
  void Add(std::string text, bool directoryOnly, int number) {
    // Each length is kept once and in ascending order, which lets Latest stop at the first one
    // longer than the name.
    if (std::find(lengths_.begin(), lengths_.end(), text.size()) == lengths_.end()) {
      lengths_.insert(std::upper_bound(lengths_.begin(), lengths_.end(), text.size()), text.size());
    }
    int& slot = table_[std::move(text)].rule[directoryOnly ? 1 : 0];
    // The same text may occur on several lines; the latest number stays.
    slot = std::max(slot, number);
  }
  const std::vector<std::size_t>& Lengths() const { return lengths_; }
  bool Empty() const { return table_.empty(); }
  const Slots* Find(std::string_view text) const {
    auto it = table_.find(text);
    return it == table_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, Slots, TextHash, std::equal_to<>> table_;
  std::vector<std::size_t> lengths_;  // ascending
};

RE2::Options PatternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);  // git compares bytes
  options.set_dot_nl(true);
  options.set_log_errors(false);
  return options;
}

}  // namespace

struct GitIgnoreFile::Compiled {
  std::string source;
  std::vector<GitRule> rules;  // by number
  TextRules names;             // the last element
  TextRules nameEnds;          // "*" and a literal
  TextRules nameStarts;        // a literal and "*"
  TextRules paths;             // the whole path
  TextRules above;             // "**/x/**": an element above the last one
  // Automata of the last element and of the whole path, for any path and directories only.
  std::array<RuleSets, 2> nameSets{RuleSets(PatternOptions(), RE2::ANCHOR_BOTH),
                                   RuleSets(PatternOptions(), RE2::ANCHOR_BOTH)};
  std::array<RuleSets, 2> pathSets{RuleSets(PatternOptions(), RE2::ANCHOR_BOTH),
                                   RuleSets(PatternOptions(), RE2::ANCHOR_BOTH)};

  void Add(std::size_t line, std::string_view text) {
    GitPattern pattern = ParseGitPattern(text);
    if (pattern.text.empty()) return;  // "/" or "!" alone: matches nothing
    // The number is the index in rules, so it grows with the line and Match can use it to fetch
    // the rule.
    const int number = static_cast<int>(rules.size());
    rules.push_back({line, std::string(text), pattern.negative});
    const bool dir = pattern.directoryOnly;
    std::string_view p = pattern.text;
    if (pattern.nameOnly) {
      if (!HasWildcard(p)) return names.Add(std::string(p), dir, number);
      // "*.log" is stored as ".log". "*" alone is stored as the empty text of length 0, which ends
      // every name.
      if (p.front() == '*' && !HasWildcard(p.substr(1))) {
        return nameEnds.Add(std::string(p.substr(1)), dir, number);
      }
      if (p.size() > 1 && p.back() == '*' && !HasWildcard(p.substr(0, p.size() - 1))) {
        return nameStarts.Add(std::string(p.substr(0, p.size() - 1)), dir, number);
      }
    } else {
      // Paths are matched without a leading "/", so the table key must not have one either.
      if (p.starts_with('/')) p.remove_prefix(1);
      if (!HasWildcard(p)) return paths.Add(std::string(p), dir, number);
      if (p.starts_with("**/")) {
        const std::string_view rest = p.substr(3);
        if (!rest.empty() && !HasWildcard(rest) && rest.find('/') == std::string_view::npos) {
          return names.Add(std::string(rest), dir, number);
        }
        if (rest.size() > 3 && rest.ends_with("/**")) {
          const std::string_view name = rest.substr(0, rest.size() - 3);
          if (!HasWildcard(name) && name.find('/') == std::string_view::npos) {
            return above.Add(std::string(name), dir, number);
          }
        }
      }
    }
    std::optional<std::string> expression = GitPatternExpression(pattern);
    if (!expression) return;  // can never match
    auto& sets = pattern.nameOnly ? nameSets : pathSets;
    sets[dir ? 1 : 0].Add(number, std::move(*expression));
  }

  void Finish() {
    for (RuleSets& s : nameSets) s.Finish();
    for (RuleSets& s : pathSets) s.Finish();
  }

  // The highest number of a rule that matches, or -1. Rules for directories only are considered
  // just when isDir is set.
  int Latest(std::string_view path, bool isDir) const {
    int latest = -1;
    auto offer = [&](const Slots* s) {
      if (s == nullptr) return;
      latest = std::max(latest, s->rule[0]);
      if (isDir) latest = std::max(latest, s->rule[1]);
    };
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!names.Empty()) offer(names.Find(name));
    for (const std::size_t len : nameEnds.Lengths()) {
      if (len > name.size()) break;
      offer(nameEnds.Find(name.substr(name.size() - len)));
    }
    for (const std::size_t len : nameStarts.Lengths()) {
      if (len > name.size()) break;
      offer(nameStarts.Find(name.substr(0, len)));
    }
    if (!paths.Empty()) offer(paths.Find(path));
    if (!above.Empty() && slash != std::string_view::npos) {
      for (std::size_t start = 0; start <= slash;) {
        const std::size_t end = path.find('/', start);
        offer(above.Find(path.substr(start, end - start)));
        start = end + 1;
      }
    }
    for (int kind = 0; kind < (isDir ? 2 : 1); ++kind) {
      latest = nameSets[static_cast<std::size_t>(kind)].Latest(name, latest);
      latest = pathSets[static_cast<std::size_t>(kind)].Latest(path, latest);
    }
    return latest;
  }
};

GitIgnoreFile::GitIgnoreFile(std::string source, std::string_view content) {
  auto compiled = std::make_shared<Compiled>();
  compiled->source = std::move(source);
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  std::size_t line = 0;
  while (!content.empty()) {
    // Counted before any line is skipped, so that the numbers agree with the file.
    ++line;
    // A last line without a line feed runs to the end of the content.
    const std::size_t end = std::min(content.find('\n'), content.size());
    std::string_view text = content.substr(0, end);
    content.remove_prefix(std::min(end + 1, content.size()));
    if (text.empty() || text.front() == '#') continue;
    // Must come before the spaces are trimmed, as spaces in front of the carriage return would
    // otherwise not be trailing.
    if (text.ends_with('\r')) text.remove_suffix(1);
    text = text.substr(0, text.find('\0'));  // a line is read up to a NUL byte
    text = TrimTrailingSpaces(text);
    if (!text.empty()) compiled->Add(line, text);
  }
  compiled->Finish();
  compiled_ = std::move(compiled);
}

const std::string& GitIgnoreFile::Source() const {
  return compiled_->source;
}

const GitRule* GitIgnoreFile::Match(std::string_view path, bool isDir) const {
  const int latest = compiled_->Latest(path, isDir);
  // A negative rule is returned like any other, and the caller must check negative. The pointer is
  // valid while some copy of this object holds the rules.
  return latest < 0 ? nullptr : &compiled_->rules[static_cast<std::size_t>(latest)];
}

}  // namespace korvel::fsurls
