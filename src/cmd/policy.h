#pragma once

#include <vector>

#include "base/error.h"
#include "cmd/settings.h"
#include "fsurls/exclusions.h"
#include "web/header_rule.h"
#include "web/status_policy.h"

// What the policy flags ask for, read from their texts once the command line has parsed: which
// outcomes pass, what is left out, which headers the requests carry and how often a failed one is
// tried again. A text that does not read is a usage error.
namespace korvel::cmd {

struct Policy {
  web::StatusPolicy status;
  fsurls::Exclusions exclusions;
  std::vector<web::HeaderRule> headers;
  int retries = 0;
};

// The errors name the flag and the bad value.
Expected<Policy> ReadPolicy(const Settings& settings);

}  // namespace korvel::cmd
