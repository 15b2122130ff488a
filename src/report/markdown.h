#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "report/text_sink.h"
#include "web/result.h"

namespace korvel::report {

// The heading line that opens the report's per-URL entries, each a line starting with "- "
// followed by its file lines; the comment chunks are cut after it.
inline constexpr std::string_view kFailuresHeading = "### Failures by URL";

// What the report needs of a run.
struct Summary {
  std::string RootPath;
  std::chrono::system_clock::time_point StartedAt;
  std::chrono::system_clock::time_point FinishedAt;
  std::int64_t Processed = 0;
  std::int64_t OK = 0;
  std::int64_t Fail = 0;
  double AvgRPS = 0;
  double PeakRPS = 0;
  double LowRPS = 0;
  std::int64_t FilesScanned = 0;
  std::string RepoBlobBaseURL;
};

// Writes the Markdown report of `results` (all listed as failures), whole or not at all as a
// ResultFile does, and returns the path written: `path` itself, or a name made from the root
// when `path` is blank.
Expected<std::string> WriteMarkdown(std::string_view path, const std::vector<web::Result>& results,
                                    const Summary& s);

// The report document itself, as WriteMarkdown writes it: to a sink piece by piece, or as one
// text.
void RenderMarkdown(const std::vector<web::Result>& results, const Summary& s, const TextSink& out);
std::string RenderMarkdown(const std::vector<web::Result>& results, const Summary& s);

// A point in time as the report shows it ("2025-01-15 12:00:00 CST"): in the named zone of
// the system's zone database, or in a fixed "CST" six hours behind UTC when that zone cannot
// be loaded.
std::string FormatReportTime(std::chrono::system_clock::time_point t,
                             const std::string& zoneName = "America/Chicago");

}  // namespace korvel::report
