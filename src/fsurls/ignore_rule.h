#pragma once

#include <re2/re2.h>

#include <optional>
#include <string>
#include <string_view>

// One line of a gitignore-style file as a rule: the expression that a tested path must match
// and whether the rule un-ignores what it matches.
namespace korvel::fsurls {

struct IgnoreRule {
  std::string expression;
  bool negate = false;
};

// The rule of one line, or none for a comment or a blank line. The expression may still be
// invalid, in which case the line is no rule either.
std::optional<IgnoreRule> ParseIgnoreLine(std::string_view raw);

// The options every rule expression is compiled with.
RE2::Options IgnoreRuleOptions();

}  // namespace korvel::fsurls
