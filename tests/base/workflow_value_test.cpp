#include <gtest/gtest.h>

#include "base/text.h"

namespace korvel::text {
namespace {

TEST(EscapeWorkflowValue, WritesLineBreaksAsPercentCodesAndKeepsTheRest) {
  EXPECT_EQ(EscapeWorkflowValue("docs/a b%25.md"), "docs/a b%25.md");
  EXPECT_EQ(EscapeWorkflowValue("a\n::error::forged\r\nb"), "a%0A::error::forged%0D%0Ab");
  EXPECT_EQ(EscapeWorkflowValue(""), "");
}

}  // namespace
}  // namespace korvel::text
