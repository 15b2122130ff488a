#include "base/output.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "base/text.h"

namespace korvel::out {
namespace {

constexpr std::size_t kMaxKept = 1 << 20;

struct Sink {
  std::mutex mu;
  int holds = 0;
  std::string kept;
};

Sink& StdoutSink() {
  static Sink s;
  return s;
}

void Write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void Print(std::string_view text) {
  Sink& s = StdoutSink();
  std::lock_guard lock(s.mu);
  if (s.holds == 0) {
    Write(text);
  } else if (s.kept.size() + text.size() <= kMaxKept) {
    s.kept += text;
  }
}

ScopedHold::ScopedHold() {
  Sink& s = StdoutSink();
  std::lock_guard lock(s.mu);
  ++s.holds;
}

ScopedHold::~ScopedHold() {
  Sink& s = StdoutSink();
  std::lock_guard lock(s.mu);
  if (--s.holds > 0) return;
  Write(s.kept);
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
      escaped += "\xEF\xBF\xBD";
    } else if (c == '%' && field != WorkflowField::kPayload) {
      escaped += "%25";
    } else if (c == ':' && field == WorkflowField::kProperty) {
      escaped += "%3A";
    } else if (c == ',' && field == WorkflowField::kProperty) {
      escaped += "%2C";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void PrintWorkflowLine(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  Print(EscapeWorkflow(line, WorkflowField::kPayload) + "\n");
}

std::string ErrorAnnotation(const AnnotationPlace& place, std::string_view title,
                            std::string_view message) {
  std::string line = "::error file=" + EscapeWorkflow(place.file, WorkflowField::kProperty);
  if (place.line > 0) line += fmt::format(",line={},col={}", place.line, place.column);
  return line + ",title=" + EscapeWorkflow(title, WorkflowField::kProperty) +
         "::" + EscapeWorkflow(message, WorkflowField::kMessage) + "\n";
}

}  // namespace korvel::out
