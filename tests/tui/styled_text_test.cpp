#include "tui/styled_text.h"

#include <gtest/gtest.h>

namespace korvel::tui {
namespace {

TEST(StyledTextTest, TextJoinAndInset) {
  const Style bold = Bold();
  const StyledText text = Text("a\nbc", bold);
  ASSERT_EQ(text.lines.size(), 2u);
  EXPECT_TRUE(text.lines[1][0].style.bold);
  EXPECT_EQ(text.Plain(), "a\nbc");
  EXPECT_EQ(Text("").lines.size(), 1u);
  EXPECT_EQ(Text("x\n").Plain(), "x\n");

  // Like joining texts with "\n": a block without lines is one empty line.
  EXPECT_EQ(JoinVertical({Text("a"), StyledText{}, Text("b\nc")}).Plain(), "a\n\nb\nc");

  const StyledText inset = Inset(text);
  EXPECT_EQ(inset.Plain(), "\n a \n bc \n");
  EXPECT_TRUE(inset.lines[1][1].style.bold);
  EXPECT_FALSE(inset.lines[1][0].style.bold);
}

}  // namespace
}  // namespace korvel::tui
