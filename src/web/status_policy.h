#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

// Which outcomes of an exchange pass: by default a status from 200 to 399, and 401, 403, 408
// and 429 (the link exists but the probe was not let in, or was asked to come back later);
// a time-out passes too. A list of statuses replaces the status rule, and time-outs can be
// made failures; any other transport failure never passes.
namespace korvel::web {

struct FetchOutcome;

struct StatusRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool operator==(const StatusRange&) const = default;
};

struct StatusPolicy {
  std::vector<StatusRange> accept;  // empty: the default rule
  bool acceptTimeouts = true;
};

// "200..299,403": codes and inclusive ranges of three-digit statuses, separated by commas
// (blanks around an item allowed). The error names the first bad item.
Expected<std::vector<StatusRange>> ParseStatusList(std::string_view list);

// Whether the outcome passes under the policy.
bool Passes(const StatusPolicy& policy, const FetchOutcome& outcome);

}  // namespace korvel::web
