/*
 * Pins the text ToJsonText writes for ordered_json values: two-space indentation, empty containers
 * kept on one line, HTML-significant characters escaped and invalid UTF-8 replaced. The expected
 * strings are compared whole, so white space and key order count as much as the values.
 */
#include "report/json.h"

#include <gtest/gtest.h>

namespace korvel::report {
namespace {

using nlohmann::ordered_json;

TEST(ToJsonText, NullAndEmptyContainers) {
  EXPECT_EQ(ToJsonText(ordered_json(nullptr)), "null");
  EXPECT_EQ(ToJsonText(ordered_json::array()), "[]");
  EXPECT_EQ(ToJsonText(ordered_json::object()), "{}");
}

TEST(ToJsonText, ArrayOfObjectsKeepsKeyOrderAndIndentsEveryLevel) {
  ordered_json item;
  item["url"] = "https://a.example/";
  item["ok"] = false;
  item["status"] = 404;
  item["sources"] = ordered_json::array({"a.md|1|2"});
  item["none"] = nullptr;
  item["empty"] = ordered_json::array();
  // z goes in before a, so output with sorted keys would fail here.
  item["nested"] = ordered_json::object({{"z", 1}, {"a", ordered_json::object()}});
  const ordered_json doc = ordered_json::array({item, 7});
  EXPECT_EQ(ToJsonText(doc),
            "[\n"
            "  {\n"
            "    \"url\": \"https://a.example/\",\n"
            "    \"ok\": false,\n"
            "    \"status\": 404,\n"
            "    \"sources\": [\n"
            "      \"a.md|1|2\"\n"
            "    ],\n"
            "    \"none\": null,\n"
            "    \"empty\": [],\n"
            "    \"nested\": {\n"
            "      \"z\": 1,\n"
            "      \"a\": {}\n"
            "    }\n"
            "  },\n"
            "  7\n"
            "]");
}

TEST(ToJsonText, EscapesHtmlSignificantCharactersAndLineSeparators) {
  const ordered_json s = "<a href=\"x\">&</a>\u2028\u2029\\\n\t\x01/\x7f é";
  EXPECT_EQ(ToJsonText(s),
            "\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\\u2028\\u2029\\\\\\n\\t"
            "\\u0001/\x7f é\"");
  // In keys as well.
  EXPECT_EQ(ToJsonText(ordered_json::object({{"<&>", 1}})), "{\n  \"\\u003c\\u0026\\u003e\": 1\n}");
}

TEST(ToJsonText, ReplacesEachInvalidByteInValuesAndKeys) {
  // The literal is split because b is a hex digit and would be read as part of the \xff escape.
  // 0xFF cannot occur in valid UTF-8, so U+FFFD, the bytes EF BF BD, takes its place.
  const std::string bad =
      "a\xff"
      "b";
  ordered_json doc = ordered_json::object();
  doc[bad] = ordered_json::array({bad});
  EXPECT_EQ(ToJsonText(doc),
            "{\n  \"a\xEF\xBF\xBD"
            "b\": [\n    \"a\xEF\xBF\xBD"
            "b\"\n  ]\n}");
}

}  // namespace
}  // namespace korvel::report
