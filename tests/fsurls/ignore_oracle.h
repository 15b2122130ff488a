#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "fsurls/ignore_rule.h"

namespace korvel::fsurls::testing {

// The gitignore-style rules read the plain way: each line's expression compiled on its own
// and tried from the last rule back, the first that matches deciding. The matcher must give
// the same answer for every rule set and path; tests and fuzzing hold it to this one.
class RuleByRuleMatcher {
 public:
  explicit RuleByRuleMatcher(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      std::optional<IgnoreRule> rule = ParseIgnoreLine(line);
      if (!rule) continue;
      auto re = std::make_unique<const RE2>(rule->expression, IgnoreRuleOptions());
      if (re->ok()) rules_.push_back({std::move(re), rule->negate});
    }
  }

  bool Match(std::string_view path) const {
    std::string buf;
    const std::string_view text = utf8::Valid(path, buf);
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
      if (RE2::PartialMatch(text, *it->re)) return !it->negate;
    }
    return false;
  }

 private:
  struct Rule {
    std::unique_ptr<const RE2> re;
    bool negate;
  };
  std::vector<Rule> rules_;
};

}  // namespace korvel::fsurls::testing
