#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::fsurls {

// Numbered rules that need an automaton, in sets of a few hundred: a small set keeps each state
// of its automaton small, and the sets of later rules are tried first, so that a file of many
// such rules costs little more than its text. Rules are added in ascending number. Built once,
// then only read; matching is thread-safe.
class RuleSets {
 public:
  RuleSets(const RE2::Options& options, RE2::Anchor anchor);
  RuleSets(RuleSets&&) noexcept;
  RuleSets& operator=(RuleSets&&) noexcept;
  ~RuleSets();

  // An expression that does not compile is no rule.
  void Add(int number, std::string expression);
  // Compiles the rules added since the last set was made; called once, after the last Add.
  void Finish();

  bool Empty() const { return sets_.empty(); }

  // The higher of latest and the highest number of a rule that matches text.
  int Latest(std::string_view text, int latest) const;

 private:
  class Set;
  RE2::Options options_;
  RE2::Anchor anchor_;
  std::vector<std::pair<int, std::string>> pending_;
  std::vector<std::unique_ptr<const Set>> sets_;  // in rule order
};

}  // namespace korvel::fsurls
