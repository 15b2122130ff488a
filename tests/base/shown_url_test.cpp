#include "base/shown_url.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(ShownURL, MasksThePasswordOfTheAuthorityAlone) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"https://user:secret@host/p", "https://user:***@host/p"},
      {"http://u:s@127.0.0.1:8080", "http://u:***@127.0.0.1:8080"},
      // A password may hold ":" and "@": the user ends at the first ":", the host starts
      // after the last "@".
      {"https://u:a:b@c@host/?q#f", "https://u:***@host/?q#f"},
      {"https://:secret@host/", "https://:***@host/"},
      // No password to hide: a user alone, an empty password, an "@" past the authority.
      {"https://token@host/", "https://token@host/"},
      {"https://user:@host/", "https://user:@host/"},
      {"https://host/a:b@c", "https://host/a:b@c"},
      {"https://host?u:p@x", "https://host?u:p@x"},
      {"https://host#u:p@x", "https://host#u:p@x"},
      // No scheme, so no authority.
      {"u:p@host/", "u:p@host/"},
      {"://u:p@host/", "://u:p@host/"},
      {"a b://u:p@host/", "a b://u:p@host/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownURL(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace korvel
