#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The records shared by the check engine and everything that consumes its results.
namespace korvel::web {

// Why a URL failed. Two kinds:
//  - a classification error ("host not found", "connection refused", "request timeout"):
//    nothing but its text, `op` and `url` empty;
//  - the HTTP layer's error: operation word ("Get", "parse"), the URL concerned, the cause.
struct UrlError {
  std::string op;
  std::string url;
  std::string cause;
  bool timeout = false;

  bool IsClassification() const { return op.empty(); }
  // "host not found", or `Get "https://x.example/": connection reset by peer`.
  std::string Text() const;
};

struct Result {
  std::string URL;
  bool OK = false;
  std::int64_t Status = 0;
  std::optional<UrlError> Err;
  std::string ErrMsg;
  std::int64_t Depth = 0;
  bool CacheHit = false;
  std::string Method;
  std::string ContentType;
  // No list at all (a JSON writer renders null) when the URL had no references.
  std::optional<std::vector<std::string>> Sources;
};

// The result of a link decided without a request: it passes when error is empty, and fails
// otherwise with status 0 and error as its message.
Result ResultWithoutRequest(std::string url, std::string error);

struct Stats {
  std::int64_t Pending = 0;
  std::int64_t Processed = 0;
};

}  // namespace korvel::web
