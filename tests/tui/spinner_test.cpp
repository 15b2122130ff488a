/*
 * Checks the spinner's frames, its tick protocol and its timer command. A tick carries the
 * spinner's id and current tag, and is accepted only if both match. Accepting one moves to the
 * next frame and makes that tick stale, so a repeated tick cannot advance the animation twice. No
 * test needs a running program: ticks are built by hand or taken from the command directly.
 */
#include "tui/spinner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <stop_token>

#include "tui/program.h"

namespace korvel::tui {
namespace {

using ::testing::ElementsAre;

TEST(SpinnerTest, DotsFramesStyleAndInterval) {
  const Spinner spinner = Spinner::Dots(Foreground256(205));
  EXPECT_THAT(spinner.Frames(), ElementsAre("\u28FE ", "\u28FD ", "\u28FB ", "\u28BF ", "\u287F ",
                                            "\u28DF ", "\u28EF ", "\u28F7 "));
  EXPECT_EQ(spinner.Interval(), std::chrono::milliseconds(100));
  EXPECT_EQ(spinner.View().text, "\u28FE ");
  EXPECT_EQ(spinner.View().style.fg256, 205);
  // Two spinners of the same kind still get different ids, which is what keeps their ticks apart.
  EXPECT_NE(Spinner::Dots({}).Id(), spinner.Id());
}

TEST(SpinnerTest, AdvancesOnItsOwnTicksOnlyAndIgnoresStaleOnes) {
  Spinner spinner = Spinner::Dots({});
  const Spinner other = Spinner::Dots({});
  // Taken before any update, so it serves first as the valid tick and later as the stale one.
  const SpinnerTickMsg first{spinner.Id(), spinner.Tag()};

  EXPECT_FALSE(spinner.Update(SpinnerTickMsg{other.Id(), other.Tag()}));
  EXPECT_TRUE(spinner.Update(first));
  EXPECT_EQ(spinner.View().text, spinner.Frames()[1]);
  EXPECT_FALSE(spinner.Update(first));  // stale: that tick was used
  EXPECT_EQ(spinner.View().text, spinner.Frames()[1]);

  // The Msg form returns the next tick for its own tick and nothing for anything else.
  EXPECT_FALSE(spinner.Update(Msg{KeyMsg{"x"}}));
  EXPECT_FALSE(spinner.Update(Msg{first}));
  EXPECT_TRUE(spinner.Update(Msg{SpinnerTickMsg{spinner.Id(), spinner.Tag()}}));
  EXPECT_EQ(spinner.View().text, spinner.Frames()[2]);

  // The frame index is 2 here, and six more ticks make 8, which wraps to 0 with eight frames. The
  // tag is read anew in each round because every accepted tick changes it.
  for (int i = 0; i < 6; ++i) spinner.Update(SpinnerTickMsg{spinner.Id(), spinner.Tag()});
  EXPECT_EQ(spinner.View().text, spinner.Frames()[0]);  // wrapped around

  Spinner none;  // before Init: no frames, no crash
  EXPECT_FALSE(none.Update(SpinnerTickMsg{}));
  EXPECT_EQ(none.View().text, "");
}

TEST(SpinnerTest, TickCommandYieldsTheCurrentTagAndStopsWhenCancelled) {
  Spinner spinner = Spinner::Dots({});
  // Moves the tag on once, so the command is checked against a tag that an update has changed.
  spinner.Update(SpinnerTickMsg{spinner.Id(), spinner.Tag()});
  const Msg msg = spinner.NextTick()(std::stop_token{});
  const auto* tick = std::any_cast<SpinnerTickMsg>(&msg);
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(tick->id, spinner.Id());
  EXPECT_EQ(tick->tag, spinner.Tag());

  std::stop_source stop;
  stop.request_stop();
  // With the stop already requested, the command yields an empty message instead of a tick.
  EXPECT_FALSE(spinner.NextTick()(stop.get_token()).has_value());
}

}  // namespace
}  // namespace korvel::tui
