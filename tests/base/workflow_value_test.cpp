#include <gtest/gtest.h>

#include <string>

#include "base/output.h"

namespace korvel::out {
namespace {

// What the runner makes of an escaped value again.
std::string Decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Near the end this piece is shorter than three bytes and matches no code, so a trailing "%"
    // is kept as it is.
    const std::string_view code = s.substr(i, 3);
    const std::pair<std::string_view, char> codes[] = {
        {"%25", '%'}, {"%0D", '\r'}, {"%0A", '\n'}, {"%3A", ':'}, {"%2C", ','}};
    bool matched = false;
    for (auto [from, to] : codes) {
      if (code == from) {
        out += to;
        // Together with the loop's own step this passes the whole code. The decoded "%" is not
        // read again, so "%253A" becomes "%3A" and not ":".
        i += 2;
        matched = true;
        break;
      }
    }
    if (!matched) out += s[i];
  }
  return out;
}

TEST(EscapeWorkflow, EachFieldEscapesWhatWouldEndOrSplitIt) {
  using enum WorkflowField;
  const struct {
    const char* in;
    WorkflowField field;
    const char* want;
  } cases[] = {
      {"docs/a b%25.md", kPayload, "docs/a b%25.md"},
      {"a\n::error::forged\r\nb", kPayload, "a%0A::error::forged%0D%0Ab"},
      {"", kPayload, ""},
      {"tab\tkept, a:b", kPayload, "tab\tkept, a:b"},
      {"esc\x1b[31m bell\a del\x7f nul", kPayload,
       "esc\xEF\xBF\xBD[31m bell\xEF\xBF\xBD del\xEF\xBF\xBD nul"},
      {"100% a:b,c\r\n", kMessage, "100%25 a:b,c%0D%0A"},
      {"100% a:b,c\r\n", kProperty, "100%25 a%3Ab%2Cc%0D%0A"},
      {"\x1b", kProperty, "\xEF\xBF\xBD"},
      {"caf\xC3\xA9", kProperty, "caf\xC3\xA9"},  // UTF-8 is not a control
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeWorkflow(c.in, c.field), c.want) << c.in;
}

TEST(ErrorAnnotation, IsOneLineThatTheRunnerDecodesToTheOriginal) {
  const std::string file = "a,b:c%d\r\ne.md";
  const std::string message = "404 http://127.0.0.1/x%2F,y:z\n::error::forged";
  const std::string line = ErrorAnnotation({file, 3, 7}, "Broken link", message);
  EXPECT_EQ(line,
            "::error file=a%2Cb%3Ac%25d%0D%0Ae.md,line=3,col=7,title=Broken link::404 "
            "http://127.0.0.1/x%252F,y:z%0A::error::forged\n");
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line.find('\r'), std::string::npos);

  const std::string_view rest = std::string_view(line).substr(std::string_view("::error ").size());
  // The first "::" has to be the end of the properties, since a colon inside them is written
  // "%3A". The message may hold "::" itself.
  const std::size_t end = rest.find("::");
  const std::string_view props = rest.substr(0, end);
  EXPECT_EQ(Decoded(props.substr(5, props.find(',') - 5)), file);  // after "file="
  // Leaves out the two colons in front and the line feed at the end.
  EXPECT_EQ(Decoded(rest.substr(end + 2, rest.size() - end - 3)), message);

  // A place with a file alone writes neither "line=" nor "col=".
  EXPECT_EQ(ErrorAnnotation({"docs/a.md"}, "Broken link", "x"),
            "::error file=docs/a.md,title=Broken link::x\n");
}

}  // namespace
}  // namespace korvel::out
