#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "web/runner.h"

// When a failed exchange is tried again, and after how long: a 5xx or 429 answer, or a
// transfer that broke off in transit, waits what the answer's Retry-After asks, else a pause
// that doubles from one second with jitter; never longer than a minute.
namespace korvel::web {

inline constexpr std::chrono::milliseconds kMaxRetryWait{60'000};

// Whether the outcome is worth another try. A refused connection counts only when
// `hostReached` (the host answered earlier in the run): one that never did is taken as down.
bool Retryable(const FetchOutcome& outcome, bool hostReached);

// Whether the answer asks its whole host to wait: a 429 or 503 with a Retry-After that reads.
bool HoldsHost(const FetchOutcome& outcome, std::chrono::system_clock::time_point now);

// The wait a Retry-After value asks for: a count of seconds, or an HTTP date (any of its three
// forms) less `now`, zero once past. Nothing for a value that is neither.
std::optional<std::chrono::milliseconds> RetryAfterDelay(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

// The pause before retry `retry` (1 for the first) without a Retry-After: one second doubled
// for each retry before it, less up to half of that as `jitter` (0 to 1) says; at most
// kMaxRetryWait.
std::chrono::milliseconds Backoff(int retry, double jitter);

}  // namespace korvel::web
