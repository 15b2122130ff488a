#pragma once

#include <string>
#include <string_view>

// The file names the program makes up for its result files when none is given. Both take the
// root's last element ("results" for a blank root, "." or "/"), lower-case it and replace
// every character outside a small set by "_"; they differ in that set and in runs.
namespace korvel::report {

// One "_" per character outside a-z, 0-9, "-", "_" and ".", then ".md": the Markdown
// report's name in both modes ("a  b" gives "a__b.md").
std::string DefaultReportName(std::string_view rootPath);

// One "_" per run of characters outside a-z, 0-9, "." and "-" ("_" included), then ".json":
// the terminal mode's JSON name ("a__b" gives "a_b.json").
std::string DefaultJsonName(std::string_view rootPath);

}  // namespace korvel::report
