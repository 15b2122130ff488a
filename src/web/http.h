#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "web/config.h"
#include "web/result.h"
#include "web/runner.h"
#include "web/share.h"

// The HTTP probe: one exchange per URL on libcurl's multi interface, and the classification
// of its failures into the three fixed errors.
namespace korvel::web {

inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0 "
    "Safari/537.36";
inline constexpr std::string_view kAccept = "*/*";

inline constexpr std::string_view kHostNotFound = "host not found";
inline constexpr std::string_view kRequestTimeout = "request timeout";
inline constexpr std::string_view kConnectionRefused = "connection refused";

// At most this many requests per URL, redirects included.
inline constexpr int kMaxRequests = 10;
// Response header bytes accepted per request before the exchange is given up.
inline constexpr std::size_t kMaxHeaderBytes = 256 << 10;
// A response body of at most this size (announced, or counted as it arrives) is read to its
// end and thrown away, so that its connection can serve the next request; a larger one ends
// the exchange with its headers, and its connection with it.
inline constexpr std::size_t kReadBodyBytes = 256 << 10;
// An HTML page whose anchors were asked for is read to its end up to this size; a larger one
// ends the exchange there, and its anchors are not known.
inline constexpr std::size_t kMaxPageBytes = std::size_t{4} << 20;

// An error that is nothing but its text.
UrlError simpleError(std::string_view text);

// True when the exchange ran out of time (connect, TLS, name lookup or the whole exchange).
bool isTimeout(const std::optional<UrlError>& err);
// The error text, lower-cased, holds "no such host" or "server misbehaving".
bool isDNSError(const UrlError& err);
// The error text, lower-cased, holds "connection refused".
bool isRefused(const UrlError& err);
// The error's text, or "" for none.
std::string errString(const std::optional<UrlError>& err);

// A response arrived: it passes with a status from 200 to 399.
FetchOutcome ResponseOutcome(std::int64_t status);
// The exchange failed: the first of host not found (404), time-out (408) and connection
// refused (503) that holds, else status 0 with the HTTP layer's error unchanged.
FetchOutcome FailureOutcome(UrlError err);

// An HTTP client of one check run: one libcurl multi handle with the run's settings and its
// connection pool, driving any number of exchanges in the calling thread; what `share` holds
// is reused by every client of the run. Exchanges are bound to the run's stop token: once it
// is cancelled, Wait returns at once and the exchanges still in flight are dropped when the
// client is destroyed. Not thread-safe apart from the token and Wake.
class Client : public Runner {
 public:
  // `idleShare`: the connections this client keeps idle at most, when it is one of several
  // clients of the run; 0 for the run's own limits on this client alone.
  Client(const Config& cfg, std::stop_token stop, const Share& share, std::int64_t idleShare = 0);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // When the request cannot be started (the URL does not parse, its scheme is not HTTP or
  // HTTPS) the outcome is returned at once. `host` is not needed: one client holds every
  // host's connections.
  std::optional<FetchOutcome> Start(std::string url, std::size_t tag, std::size_t host, bool more,
                                    bool readPage) override;
  // Runs the exchanges until at least one of them has finished; nothing or what has finished
  // when Wake was called meanwhile or `within` has passed.
  std::vector<Finished> Wait(std::optional<std::chrono::milliseconds> within) override;
  // Makes a Wait in progress, or the next one, return early. Callable from any thread.
  void Wake();

  std::size_t Active() const override { return active_; }

 private:
  struct Exchange;
  struct Multi;

  Exchange* Acquire();  // null when libcurl cannot make a handle
  void Release(Exchange& ex);
  std::optional<FetchOutcome> StartRequest(Exchange& ex);
  void EndRequest(Exchange& ex, int code);
  // Ends the request with the response headers in hand, before its body is complete.
  void CutShort(Exchange& ex);
  void FailAll();
  void Finish(Exchange& ex, FetchOutcome outcome);

  std::stop_token stop_;
  std::unique_ptr<Multi> multi_;
  std::vector<std::unique_ptr<Exchange>> exchanges_;  // every exchange ever made, for reuse
  std::vector<Exchange*> idle_;
  std::vector<Finished> finished_;
  std::size_t active_ = 0;
  std::int64_t idleShare_ = 0;
  std::atomic<bool> woken_ = false;
};

}  // namespace korvel::web
