/*
 * Renders a URL failure as its cause, alone or with operation and URL.
 */
#include "web/result.h"

#include <fmt/format.h>

namespace korvel::web {

std::string UrlError::Text() const {
  if (IsClassification()) return cause;
  return fmt::format("{} \"{}\": {}", op, url, cause);
}

}  // namespace korvel::web
