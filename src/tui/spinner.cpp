/*
 * Animates by timed messages: NextTick stamps a message with the current id and tag, and Update
 * accepts it only while both still match.
 */
#include "tui/spinner.h"

#include <any>
#include <atomic>

#include "tui/program.h"

namespace korvel::tui {

Spinner Spinner::Dots(Style style) {
  // Every spinner gets an id of its own so that the ticks of one never drive another.
  static std::atomic<int> lastId{0};
  Spinner s;
  s.frames_ = {"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "};
  s.interval_ = std::chrono::milliseconds(100);
  s.style_ = style;
  s.id_ = ++lastId;
  return s;
}

bool Spinner::Update(const SpinnerTickMsg& msg) {
  if (msg.id != id_ || msg.tag != tag_ || frames_.empty()) return false;
  // From the last of eight frames, (7 + 1) % 8 returns to 0.
  frame_ = (frame_ + 1) % frames_.size();
  // Makes any other pending tick stale, so two NextTick commands started together advance one
  // frame, not two.
  ++tag_;
  return true;
}

Cmd Spinner::Update(const Msg& msg) {
  const auto* tick = std::any_cast<SpinnerTickMsg>(&msg);
  if (tick == nullptr || !Update(*tick)) return {};
  return NextTick();
}

Cmd Spinner::NextTick() const {
  const SpinnerTickMsg next{id_, tag_};
  return Tick(interval_, [next](std::chrono::system_clock::time_point) -> Msg { return next; });
}

Span Spinner::View() const {
  // A default-constructed spinner has no frames to index.
  if (frames_.empty()) return Span{"", style_};
  return Span{frames_[frame_], style_};
}

}  // namespace korvel::tui
