/*
 * Words a URL's error as text and builds the Result of a link decided without a request.
 */
#include "web/result.h"

#include <fmt/format.h>

#include <utility>

namespace korvel::web {

std::string UrlError::Text() const {
  if (IsClassification()) return cause;
  return fmt::format("{} \"{}\": {}", op, url, cause);
}

Result ResultWithoutRequest(std::string url, std::string error) {
  Result r;
  r.URL = std::move(url);
  // Must come before the next line, which moves the text out of error.
  r.OK = error.empty();
  r.ErrMsg = std::move(error);
  return r;
}

}  // namespace korvel::web
