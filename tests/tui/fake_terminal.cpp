/*
 * Stands in for a real terminal by keeping input and frames in memory under one mutex. Test
 * threads queue messages, and each one also raises an eventfd counter, so a loop that polls the
 * descriptor wakes up and collects them with ReadInput. In the other direction, Draw stores the
 * frame as plain text and wakes the tests that wait for it.
 */
#include "tui/fake_terminal.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace korvel::tui::testing {

FakeTerminal::FakeTerminal(int width, int height)
    : eventFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), size_{width, height} {}

FakeTerminal::~FakeTerminal() {
  if (eventFd_ >= 0) close(eventFd_);
}

void FakeTerminal::Queue(Msg msg) {
  std::lock_guard lock(mu_);
  input_.push_back(std::move(msg));
  const std::uint64_t one = 1;
  if (write(eventFd_, &one, sizeof one) < 0) {
    // The counter cannot overflow in a test.
  }
}

void FakeTerminal::PressKey(std::string key) {
  Queue(KeyMsg{std::move(key)});
}

// The size is stored before its message is queued, so whoever handles the message finds Size
// already updated. The inner scope releases the mutex because Queue locks it again.
void FakeTerminal::Resize(int width, int height) {
  {
    std::lock_guard lock(mu_);
    size_ = WindowSizeMsg{width, height};
  }
  Queue(WindowSizeMsg{width, height});
}

void FakeTerminal::Interrupt(int signal) {
  Queue(InterruptMsg{signal});
}

std::uint64_t FakeTerminal::Draws() const {
  std::lock_guard lock(mu_);
  return draws_;
}

std::string FakeTerminal::LastFrame() const {
  std::lock_guard lock(mu_);
  return lastFrame_;
}

// The test function runs with the mutex held, so it must not call back into this terminal.
bool FakeTerminal::WaitForFrame(const std::function<bool(const std::string&)>& test,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return drawn_.wait_for(lock, timeout, [&] { return draws_ > 0 && test(lastFrame_); });
}

std::vector<int> FakeTerminal::InputFds() const {
  return {eventFd_};
}

// Reading the eventfd resets its counter to zero under the same lock that guards the queue, so a
// message queued later signals again.
std::vector<Msg> FakeTerminal::ReadInput() {
  std::lock_guard lock(mu_);
  std::uint64_t count = 0;
  if (read(eventFd_, &count, sizeof count) < 0) {
    // Already drained.
  }
  std::vector<Msg> input(std::make_move_iterator(input_.begin()),
                         std::make_move_iterator(input_.end()));
  input_.clear();
  return input;
}

WindowSizeMsg FakeTerminal::Size() const {
  std::lock_guard lock(mu_);
  return size_;
}

void FakeTerminal::Draw(const StyledText& frame) {
  std::lock_guard lock(mu_);
  ++draws_;
  lastFrame_ = frame.Plain();
  drawn_.notify_all();
}

}  // namespace korvel::tui::testing
