#include "fsurls/rule_sets.h"

#include <algorithm>
#include <cstdint>

namespace korvel::fsurls {
namespace {

constexpr std::size_t kRulesPerSet = 512;

}  // namespace

class RuleSets::Set {
 public:
  Set(const std::vector<std::pair<int, std::string>>& rules, const RE2::Options& options,
      RE2::Anchor anchor)
      : options_(options), anchor_(anchor) {
    RE2::Options setOptions = options;
    setOptions.set_max_mem(std::int64_t{4} << 20);
    auto set = std::make_unique<RE2::Set>(setOptions, anchor);
    for (const auto& [number, expression] : rules) {
      if (set->Add(expression, nullptr) < 0) continue;
      numbers_.push_back(number);
      expressions_.push_back(expression);
    }
    if (!numbers_.empty() && set->Compile()) set_ = std::move(set);
  }

  bool Empty() const { return numbers_.empty(); }
  int Highest() const { return numbers_.back(); }

  // The highest number of a rule of this set that matches, or -1.
  int Match(std::string_view text) const {
    if (set_) {
      std::vector<int> hits;
      RE2::Set::ErrorInfo info{};
      if (set_->Match(text, &hits, &info)) {
        return numbers_[static_cast<std::size_t>(*std::max_element(hits.begin(), hits.end()))];
      }
      if (info.kind == RE2::Set::kNoError) return -1;
    }
    // The set could not be built or ran out of memory: the rules one by one.
    std::call_once(singlesOnce_, [this] {
      for (const std::string& expression : expressions_) {
        singles_.push_back(std::make_unique<const RE2>(expression, options_));
      }
    });
    for (std::size_t i = singles_.size(); i-- > 0;) {
      if (singles_[i]->ok() && singles_[i]->Match(text, 0, text.size(), anchor_, nullptr, 0)) {
        return numbers_[i];
      }
    }
    return -1;
  }

 private:
  RE2::Options options_;
  RE2::Anchor anchor_;
  std::vector<int> numbers_;
  std::vector<std::string> expressions_;
  std::unique_ptr<RE2::Set> set_;
  mutable std::once_flag singlesOnce_;
  mutable std::vector<std::unique_ptr<const RE2>> singles_;
};

RuleSets::RuleSets(const RE2::Options& options, RE2::Anchor anchor)
    : options_(options), anchor_(anchor) {}
RuleSets::RuleSets(RuleSets&&) noexcept = default;
RuleSets& RuleSets::operator=(RuleSets&&) noexcept = default;
RuleSets::~RuleSets() = default;

void RuleSets::Add(int number, std::string expression) {
  pending_.emplace_back(number, std::move(expression));
  if (pending_.size() == kRulesPerSet) Finish();
}

void RuleSets::Finish() {
  if (pending_.empty()) return;
  auto set = std::make_unique<const Set>(pending_, options_, anchor_);
  if (!set->Empty()) sets_.push_back(std::move(set));
  pending_.clear();
  pending_.shrink_to_fit();
}

int RuleSets::Latest(std::string_view text, int latest) const {
  // A set's rules come after those of the sets before it: the first set from the end that
  // matches has the latest of them.
  for (auto it = sets_.rbegin(); it != sets_.rend() && (*it)->Highest() > latest; ++it) {
    if (const int hit = (*it)->Match(text); hit >= 0) return std::max(latest, hit);
  }
  return latest;
}

}  // namespace korvel::fsurls
