/*
 * Tests a bounded channel: order across threads, closing, refusal when full, and cancellation.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvel {
namespace {

TEST(Channel, DeliversInOrderAndEndsWhenClosedAndDrained) {
  // Two places for 100 values make the producer wait whenever the consumer lags.
  Channel<int> ch(2);
  std::jthread producer([&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(ch.Push(i));
    ch.Close();
  });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ch.Pop(), i);
  EXPECT_EQ(ch.Pop(), std::nullopt);
}

TEST(Channel, TryPushDropsWhenFull) {
  Channel<int> ch(1);
  EXPECT_TRUE(ch.TryPush(1));
  EXPECT_FALSE(ch.TryPush(2));
  EXPECT_EQ(ch.TryPop(), 1);
  EXPECT_EQ(ch.TryPop(), std::nullopt);
}

TEST(Channel, CancelledTokenReleasesBlockedPushAndPop) {
  Channel<int> full(1);
  ASSERT_TRUE(full.Push(0));
  Channel<int> empty(1);
  std::stop_source stop;
  // Both start at values the checks reject, so a thread that wrote nothing fails the test.
  bool pushed = true;
  std::optional<int> popped = 7;
  {
    std::jthread a([&] { pushed = full.Push(1, stop.get_token()); });
    std::jthread b([&] { popped = empty.Pop(stop.get_token()); });
    // Leaving the block joins both threads before their results are read.
    stop.request_stop();
  }
  EXPECT_FALSE(pushed);
  EXPECT_EQ(popped, std::nullopt);
}

}  // namespace
}  // namespace korvel
