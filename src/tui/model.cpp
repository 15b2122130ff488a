/*
 * Implements the mutex-guarded completion signal and the pass rule behind the result mark.
 */
#include "tui/model.h"

namespace korvel::tui {

void completionSignal::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

bool completionSignal::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

bool completionSignal::WaitFor(std::chrono::nanoseconds limit) const {
  std::unique_lock lock(mu_);
  // The predicate catches a Close made before the wait and ignores spurious wake-ups.
  return changed_.wait_for(lock, limit, [this] { return closed_; });
}

bool passed(const web::Result& r) {
  return r.OK && !r.Err;
}

std::string statusEmoji(const web::Result& r) {
  return passed(r) ? "✅" : "❌";
}

}  // namespace korvel::tui
