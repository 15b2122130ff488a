#pragma once

#include <string_view>

// The one place that writes log lines to standard output, so that lines written from
// several threads never interleave.
namespace korvel::out {

// Writes the text exactly as given (callers include the line feed) and flushes.
void Print(std::string_view text);

// Writes one workflow-command line such as "::debug:: Root: docs\n". Line breaks inside the
// line are written as "%0D" and "%0A", so that a value taken from a file name cannot end the
// line early and start a forged command of its own.
void PrintWorkflowLine(std::string_view line);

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
