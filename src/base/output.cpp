#include "base/output.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "base/text.h"

namespace korvel::out {
namespace {

constexpr std::size_t kMaxKept = 1 << 20;

struct sink {
  std::mutex mu;
  int holds = 0;
  std::string kept;
};

sink& stdoutSink() {
  static sink s;
  return s;
}

void write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void Print(std::string_view text) {
  sink& s = stdoutSink();
  std::lock_guard lock(s.mu);
  if (s.holds == 0) {
    write(text);
  } else if (s.kept.size() + text.size() <= kMaxKept) {
    s.kept += text;
  }
}

ScopedHold::ScopedHold() {
  sink& s = stdoutSink();
  std::lock_guard lock(s.mu);
  ++s.holds;
}

ScopedHold::~ScopedHold() {
  sink& s = stdoutSink();
  std::lock_guard lock(s.mu);
  if (--s.holds > 0) return;
  write(s.kept);
  s.kept.clear();
}

void PrintWorkflowLine(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  Print(text::EscapeWorkflowValue(line) + "\n");
}

}  // namespace korvel::out
