#include "base/utf8.h"

#include <gtest/gtest.h>

namespace korvel::utf8 {
namespace {

TEST(Utf8, ValidReplacesEveryByteOutsideAWellFormedSequence) {
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},   // é and an emoji stay
      {"\xE2\x82x", replacement + replacement + "x"},             // truncated sequence
      {"\xC0\xAF", replacement + replacement},                    // overlong "/"
      {"\xED\xA0\x80", replacement + replacement + replacement},  // surrogate half
      {"\xF4\x90\x80\x80",
       replacement + replacement + replacement + replacement},    // above U+10FFFF
      {"\x80", replacement},                                      // lone continuation
      {"\xF0\x9F\x98", replacement + replacement + replacement},  // cut off at the end
  };
  for (const auto& c : cases) EXPECT_EQ(Valid(c.in), c.want) << c.in;
}

TEST(Utf8, ValidKeepsValidTextWithoutCopying) {
  std::string buf;
  const std::string_view text = "plain \xC3\xA9";
  // Comparing addresses rather than contents shows that the result is a view of the input, so it
  // lives only as long as the input's bytes do.
  EXPECT_EQ(Valid(text, buf).data(), text.data());
  EXPECT_TRUE(buf.empty());
}

TEST(Utf8, DecodesAndEncodesRoundTrip) {
  // One character of each encoded length from one to four bytes, ten bytes in all.
  const std::string text = "a\xC3\xA9\xE2\x9C\x85\xF0\x9F\x98\x80";
  const std::u32string points = Decode(text);
  EXPECT_EQ(points, (std::u32string{U'a', 0xE9, 0x2705, 0x1F600}));
  std::string back;
  for (char32_t cp : points) Append(back, cp);
  EXPECT_EQ(back, text);
  EXPECT_EQ(Decode("\xFF"), std::u32string{kReplacement});
  EXPECT_EQ(SequenceAt("\xE2\x9C\x85", 0), 3u);
  // 0 means that no complete sequence starts there: E2 announces three bytes and only two are
  // present.
  EXPECT_EQ(SequenceAt("\xE2\x9C", 0), 0u);
}

}  // namespace
}  // namespace korvel::utf8
