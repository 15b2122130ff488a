/*
 * Pins the JSON text of failure lists, first against a literal document, then by parsing what was
 * written and formatting it again. The second test also ties the writer that hands pieces to a
 * sink to CheckFailuresJson, which returns one string.
 */
#include "report/failures_json.h"

#include <gtest/gtest.h>

#include "report/json.h"

namespace korvel::report {
namespace {

// An empty list gives null, not []. Unset sources keep their key with the value null, while Depth
// and Err are set here and leave no trace in the text.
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
  web::Result noSources = r;
  noSources.Sources.reset();
  r.Sources = std::vector<std::string>{"a.md|1|2"};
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

TEST(FailuresJson, WrittenOneFailureAtATimeAsTheWholeDocumentWouldBe) {
  std::vector<web::Result> failures;
  for (int i = 0; i < 3; ++i) {
    web::Result r;
    // The lone 0xFF byte is not UTF-8, so parse() below would throw if it reached the document
    // unchanged.
    r.URL = "https://a.test/" + std::to_string(i) + "?<&>\xff\u2028";
    r.ErrMsg = "line\nbreak \"quoted\"";
    r.Err = web::UrlError{"Get", r.URL, "refused", false};
    // Covers an empty list (i = 0), no list at all (i = 1) and two equal references (i = 2).
    if (i != 1) r.Sources = std::vector<std::string>(static_cast<std::size_t>(i), "a.md|1|2");
    failures.push_back(r);
  }
  using Writer = void (*)(const std::vector<web::Result>&, const TextSink&);
  for (const Writer write : {Writer{WriteCheckFailuresJson}, Writer{WriteRunFailuresJson}}) {
    std::string doc;
    int pieces = 0;
    write(failures, [&](std::string_view piece) {
      doc += piece;
      ++pieces;
    });
    // Three failures must take more than three pieces, so handing over the whole document at once
    // fails here.
    EXPECT_GT(pieces, 3);
    // The house style's text of the document read back: every byte where it would be.
    EXPECT_EQ(ToJsonText(nlohmann::ordered_json::parse(doc)) + "\n", doc) << doc;
  }
  EXPECT_EQ(CheckFailuresJson(failures),
            Collect([&](const TextSink& out) { WriteCheckFailuresJson(failures, out); }));
}

}  // namespace
}  // namespace korvel::report
