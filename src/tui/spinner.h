#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tui/message.h"
#include "tui/styled_text.h"

namespace korvel::tui {

// A spinner of frames that change every `interval`; the message its tick yields.
struct SpinnerTickMsg {
  int id = 0;
  std::uint64_t tag = 0;
};

class Spinner {
 public:
  // The dot preset: eight braille frames each followed by a space, every 100 ms.
  static Spinner Dots(Style style);

  // Advances on its own tick message; returns whether msg was one of its ticks. A tick of
  // another spinner, or a stale one of this spinner (an older tag), changes nothing.
  bool Update(const SpinnerTickMsg& msg);
  // The same for any message: on its own tick it advances and returns the next tick command;
  // otherwise it returns no command.
  Cmd Update(const Msg& msg);
  // A command that yields the next tick after the interval; start the spinner with it.
  Cmd NextTick() const;
  // The current frame in the spinner's style.
  Span View() const;

  int Id() const { return id_; }
  std::uint64_t Tag() const { return tag_; }
  std::chrono::nanoseconds Interval() const { return interval_; }
  const std::vector<std::string>& Frames() const { return frames_; }

 private:
  std::vector<std::string> frames_;
  std::chrono::nanoseconds interval_{0};
  Style style_;
  std::size_t frame_ = 0;
  int id_ = 0;
  std::uint64_t tag_ = 0;
};

}  // namespace korvel::tui
