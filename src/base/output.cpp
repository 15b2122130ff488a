#include "base/output.h"

#include <cstdio>
#include <mutex>

namespace korvel::out {

void Print(std::string_view text) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace korvel::out
