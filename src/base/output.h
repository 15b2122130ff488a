#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The one place that writes log lines to standard output, so that lines written from
// several threads never interleave.
namespace korvel::out {

// Writes the text exactly as given (callers include the line feed) and flushes.
void Print(std::string_view text);

// Where text from outside goes in a workflow command (the lines a CI runner reads from a job's
// output), and so how it is written. In all three a line break becomes "%0D" or "%0A", so that
// a file name cannot end the line and start a forged command of its own, and every other
// control character but tab becomes U+FFFD, so that no escape sequence reaches the log.
enum class WorkflowField {
  kPayload,   // of a "::debug::" or "::warning::" line: "%" is kept
  kMessage,   // of an annotation, which the runner decodes: "%" becomes "%25"
  kProperty,  // an annotation's property value: also ":" and "," become "%3A" and "%2C"
};

std::string EscapeWorkflow(std::string_view text, WorkflowField field);

// Writes one workflow-command line such as "::debug:: Root: docs\n", escaped as a payload.
void PrintWorkflowLine(std::string_view line);

// Where an annotation points: a file, and a line and column when known.
struct AnnotationPlace {
  std::string_view file;
  std::int64_t line = 0;  // 0: the file as a whole (no line or column)
  std::int64_t column = 0;
};

// The "::error file=F,line=L,col=C,title=T::MESSAGE" line of one annotation, line feed
// included.
std::string ErrorAnnotation(const AnnotationPlace& place, std::string_view title,
                            std::string_view message);

// While one lives, printed text is kept instead of written: a full-screen interface owns the
// terminal, and a line written over its screen would break it. When it goes, the kept text is
// written in order (the first 1 MiB of it, so a long session cannot grow it without bound).
class ScopedHold {
 public:
  ScopedHold();
  ~ScopedHold();
  ScopedHold(const ScopedHold&) = delete;
  ScopedHold& operator=(const ScopedHold&) = delete;
};

}  // namespace korvel::out
