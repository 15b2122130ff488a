#pragma once

#include <string_view>

// The one place that writes log lines to standard output, so that lines written from
// several threads never interleave.
namespace korvel::out {

// Writes the text exactly as given (callers include the line feed) and flushes.
void Print(std::string_view text);

}  // namespace korvel::out
