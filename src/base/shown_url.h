#pragma once

#include <string>
#include <string_view>

namespace korvel {

// A URL as every output shows it: a password in its user information is replaced by "***"
// ("https://user:***@host/..."), so that a secret written into a link reaches no log,
// annotation, file or comment; the request itself still uses the URL as written. The
// authority is what follows "scheme://" up to the first "/", "?" or "#", and its user
// information what comes before its last "@", as a URL parser splits them. Any other text,
// and a URL without a password (or with an empty one), is given back as it is.
std::string ShownURL(std::string_view url);

}  // namespace korvel
