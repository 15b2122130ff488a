/*
 * Implements the one-shot completion signal, its flag guarded by a mutex, and the pass rule.
 */
#include "tui/model.h"

namespace korvel::tui {

void CompletionSignal::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

bool CompletionSignal::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool CompletionSignal::WaitFor(std::chrono::nanoseconds limit) const {
  std::unique_lock lock(mu_);
  // The predicate lets an earlier Close return at once and ignores spurious wake-ups.
  return changed_.wait_for(lock, limit, [this] { return closed_; });
}

bool Passed(const web::Result& r) {
  return r.OK && !r.Err;
}

std::string statusEmoji(const web::Result& r) {
  return Passed(r) ? "✅" : "❌";
}

}  // namespace korvel::tui
