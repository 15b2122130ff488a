#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tui/terminal.h"

namespace korvel::tui::testing {

// A terminal in memory: the test presses keys, resizes it or sends it a signal from any
// thread, and reads back the frames that the loop drew.
class FakeTerminal final : public Terminal {
 public:
  explicit FakeTerminal(int width = 80, int height = 24);
  ~FakeTerminal() override;
  FakeTerminal(const FakeTerminal&) = delete;
  FakeTerminal& operator=(const FakeTerminal&) = delete;

  void PressKey(std::string key);
  void Resize(int width, int height);
  void Interrupt(int signal);

  std::uint64_t Draws() const;
  std::string LastFrame() const;
  // Waits until a drawn frame's plain text satisfies the test; false after the timeout.
  bool WaitForFrame(const std::function<bool(const std::string&)>& test,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  std::vector<int> InputFds() const override;
  std::vector<Msg> ReadInput() override;
  WindowSizeMsg Size() const override;
  void Draw(const StyledText& frame) override;

 private:
  void Queue(Msg msg);

  const int eventFd_;
  mutable std::mutex mu_;
  mutable std::condition_variable drawn_;
  std::deque<Msg> input_;
  WindowSizeMsg size_;
  std::uint64_t draws_ = 0;
  std::string lastFrame_;
};

}  // namespace korvel::tui::testing
