#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "base/channel.h"
#include "web/config.h"
#include "web/result.h"

namespace korvel::web {

// The exchanges a run with `cfg` has in flight at most: MaxConcurrency, or 8 when it is 0 or
// less, capped to what FreeDescriptors allows.
std::int64_t Slots(const Config& cfg);

// Checks every distinct non-empty URL of `urls` once with a GET and sends one Result per URL
// into `out`, then closes `out` (on every way out, cancellation included). `stats` may be null
// and is never waited on nor closed. Blocks until the run ends; after `stop` is requested
// nothing more is delivered and it returns promptly.
void CheckURLs(std::stop_token stop, const std::vector<std::string>& urls, Channel<Result>& out,
               Channel<Stats>* stats, const Config& cfg);

}  // namespace korvel::web
