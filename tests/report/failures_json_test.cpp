/*
 * Pins the exact text CheckFailuresJson produces: null for an empty list, otherwise an indented
 * array with lower-case keys in a fixed order and a final newline.
 */
#include "report/failures_json.h"

#include <gtest/gtest.h>

namespace korvel::report {
namespace {

TEST(CheckFailuresJson, LowerCaseRecordsOrNull) {
  EXPECT_EQ(CheckFailuresJson({}), "null\n");
  web::Result r;
  r.URL = "https://a.test/?q=<x>&y";
  r.Status = 404;
  r.ErrMsg = "not found";
  r.Method = "GET";
  r.ContentType = "text/html";
  r.Depth = 1;
  r.Err = web::UrlError{"", "", "host not found", false};  // not written by check
  // Resetting leaves the optional without a value, which must print as null rather than as an
  // empty array.
  web::Result noSources = r;
  noSources.Sources.reset();
  r.Sources = std::vector<std::string>{"a.md|1|2"};
  // Depth was set to 1 above, yet the expected text has no key for it.
  EXPECT_EQ(CheckFailuresJson({r, noSources}), R"([
  {
    "url": "https://a.test/?q=\u003cx\u003e\u0026y",
    "ok": false,
    "status": 404,
    "error": "not found",
    "method": "GET",
    "contentType": "text/html",
    "sources": [
      "a.md|1|2"
    ]
  },
  {
    "url": "https://a.test/?q=\u003cx\u003e\u0026y",
    "ok": false,
    "status": 404,
    "error": "not found",
    "method": "GET",
    "contentType": "text/html",
    "sources": null
  }
]
)");
}

}  // namespace
}  // namespace korvel::report
