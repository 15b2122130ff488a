#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/fragment.h"
#include "web/result.h"

// What runs the exchanges of a check: one HTTP client on the calling thread, or several on
// loop threads of their own, or a fake in the tests. The run decides what starts when; a
// runner only carries the exchanges out.
namespace korvel::web {

// What one exchange decides. There is no response object: the exchange ends with the final
// response's headers, so there is never a body to close, unless the page was asked for.
struct FetchOutcome {
  bool pass = false;
  std::int64_t status = 0;
  std::optional<UrlError> err;
  // The exchange failed for want of a local resource (descriptors, memory), not because of
  // the URL: it is to be tried again once another exchange has given its resources back.
  bool localShortage = false;
  // The exchange broke off in transit (refused, reset, cut, out of time) rather than on what
  // the URL or its answer is: another try may fare otherwise.
  bool transient = false;
  // The final response's Retry-After value, "" without one.
  std::string retryAfter{};
  // The anchors of the final response's HTML page, when the page was asked for and read to
  // its end; null otherwise (not asked for, not HTML, larger than kMaxPageBytes, cut off).
  std::shared_ptr<const PageAnchors> anchors{};
};

// An exchange that ended.
struct Finished {
  std::size_t tag = 0;
  FetchOutcome outcome;
  // From sending the last request to the first byte of its answer; zero when unknown.
  std::chrono::microseconds roundTrip{0};
  // Whether the connection of its last request was kept to serve another one.
  bool connectionKept = false;
  // Whether that connection carries several exchanges at once (HTTP/2 streams).
  bool multiplexed = false;
};

class Runner {
 public:
  virtual ~Runner() = default;

  // Starts the GET of `url`, identified by `tag` in what Wait returns; `host` is any number
  // that names the URL's host; `more` when further jobs of that host wait, so that keeping
  // the connection may serve one. When the exchange cannot be started its outcome comes back
  // at once (or, from some runners, from Wait) and nothing is sent. `readPage`: an HTML page
  // that answers is read to its end and its anchors come with the outcome.
  virtual std::optional<FetchOutcome> Start(std::string url, std::size_t tag, std::size_t host,
                                            bool more, bool readPage) = 0;
  // Waits until at least one exchange has finished and returns those that have; nothing at
  // once when none is in flight or the run's token was cancelled, and possibly nothing when
  // woken early or once `within` (when given) has passed.
  virtual std::vector<Finished> Wait(std::optional<std::chrono::milliseconds> within) = 0;
  // Exchanges started and not yet returned by Wait.
  virtual std::size_t Active() const = 0;
};

}  // namespace korvel::web
