#include "base/text.h"

#include <gtest/gtest.h>

namespace korvel::text {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(TrimSpace(" \t\r\n a b \v\f"), "a b");
  // Each space character here takes two or three bytes and has to go as a whole. U+2028 is E2 80
  // A8, so E2 80 alone, further down, is not yet a space.
  EXPECT_EQ(TrimSpace("\u00a0\u3000x\u2028\u0085"), "x");
  EXPECT_EQ(TrimSpace("\xff "), "\xff");         // invalid UTF-8 is not space
  EXPECT_EQ(TrimSpace("\xe2\x80"), "\xe2\x80");  // truncated sequence stays
  EXPECT_EQ(TrimSpace("   "), "");
}

TEST(Split, KeepsEmptyPieces) {
  // Three commas make four pieces. A text without a separator makes one, even when it is empty.
  EXPECT_EQ(Split(",a,,b", ","), (std::vector<std::string_view>{"", "a", "", "b"}));
  EXPECT_EQ(Split("", ","), (std::vector<std::string_view>{""}));
}

TEST(ReplaceControls, EveryC0ControlButTabAndDelBecomeTheReplacementCharacter) {
  // Starting at 0 covers the NUL byte, which the string keeps because it is appended as a char.
  for (int c = 0; c < 0x80; ++c) {
    const std::string in = std::string("a") + static_cast<char>(c) + "b";
    const bool control = (c < 0x20 && c != '\t') || c == 0x7F;
    EXPECT_EQ(ReplaceControls(in), control ? "a\uFFFDb" : in) << c;
  }
  // Bytes above ASCII, valid or not, are kept.
  EXPECT_EQ(ReplaceControls("\u00e9\xff\u2028"), "\u00e9\xff\u2028");
}

TEST(EqualFold, FoldsCaseIncludingKelvinSign) {
  EXPECT_TRUE(EqualFold("TRUE", "true"));
  // The Kelvin sign takes three bytes and "k" one, so different byte lengths do not prove the
  // texts different.
  EXPECT_TRUE(EqualFold("\u212a", "k"));
  EXPECT_FALSE(EqualFold("true ", "true"));
  EXPECT_FALSE(EqualFold("tru", "true"));
}

}  // namespace
}  // namespace korvel::text
