/*
 * Sends text to standard output through one sink guarded by a mutex, and escapes text for workflow
 * commands. Print writes and flushes at once while no ScopedHold lives, and otherwise adds to the
 * sink's buffer, which the last hold writes out. PrintWorkflowLine ends in Print, whereas
 * ErrorAnnotation only returns its line.
 */
#include "base/output.h"

#include <fmt/format.h>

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
  // Holds may overlap, so only the last to go writes the kept text, still under the lock so that
  // no Print gets ahead of it.
  if (--s.holds > 0) return;
  write(s.kept);
  s.kept.clear();
}

std::string EscapeWorkflow(std::string_view text, WorkflowField field) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (c == '\r') {
      escaped += "%0D";
    } else if (c == '\n') {
      escaped += "%0A";
    } else if (text::IsControl(c)) {
      // IsControl also matches carriage return and line feed, so those must be tested first.
      escaped += "\xEF\xBF\xBD";
    } else if (c == '%' && field != WorkflowField::Payload) {
      escaped += "%25";
    } else if (c == ':' && field == WorkflowField::Property) {
      escaped += "%3A";
    } else if (c == ',' && field == WorkflowField::Property) {
      escaped += "%2C";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void PrintWorkflowLine(std::string_view line) {
  // A final line feed is taken off before escaping, or it would come out as "%0A".
  if (line.ends_with('\n')) line.remove_suffix(1);
  Print(EscapeWorkflow(line, WorkflowField::Payload) + "\n");
}

std::string ErrorAnnotation(const AnnotationPlace& place, std::string_view title,
                            std::string_view message) {
  std::string line = "::error file=" + EscapeWorkflow(place.file, WorkflowField::Property);
  if (place.line > 0) line += fmt::format(",line={},col={}", place.line, place.column);
  return line + ",title=" + EscapeWorkflow(title, WorkflowField::Property) +
         "::" + EscapeWorkflow(message, WorkflowField::Message) + "\n";
}

}  // namespace korvel::out
