/*
 * Settles where a check run's JSON and Markdown results go, writes them, and recognises those
 * paths again. ResultFilePaths puts the targets in resolved form, and IsResultFile brings a path
 * to that same form before comparing. Both writers take their rows from FailuresOf and record a
 * path in the model only on success.
 */
#include "tui/files.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/paths.h"
#include "base/text.h"
#include "report/failures_json.h"
#include "report/markdown.h"
#include "report/result_file.h"
#include "report/result_names.h"

namespace korvel::tui {
namespace {

// The absolute, normalised path, symbolic links resolved as far as the path exists.
std::string Resolved(std::string_view path) {
  std::error_code ec;
  const auto abs = std::filesystem::absolute(path, ec);
  if (ec) return std::string(path);
  const auto canon = std::filesystem::weakly_canonical(abs, ec);
  // When resolving fails, the path is only tidied as text: "/a/b/../c" becomes "/a/c" with no link
  // followed.
  return ec ? abs.lexically_normal().string() : canon.string();
}

}  // namespace

std::vector<web::Result> FailuresOf(const model& m) {
  std::vector<web::Result> out;
  for (const web::Result& r : m.allResults) {
    if (!Passed(r)) out.push_back(r);
  }
  return out;
}

std::string JsonFilePath(const model& m) {
  if (!text::IsBlank(m.jsonOut)) return m.jsonOut;
  return report::DefaultJsonName(m.rootPath);
}

std::vector<std::string> ResultFilePaths(const model& m) {
  const std::string mdPath =
      text::IsBlank(m.mdOut) ? report::DefaultReportName(m.rootPath) : m.mdOut;
  std::vector<std::string> paths{Resolved(JsonFilePath(m)), Resolved(mdPath)};
  // With a cache the list has a third entry, so IsResultFile matches the cache's file as well.
  if (m.cache) paths.push_back(Resolved(m.cache->Path()));
  return paths;
}

bool IsResultFile(const std::vector<std::string>& resultFiles, std::string_view path) {
  // A result file's new content, before it takes the file's place, counts as the file.
  if (const std::optional<std::string> target = report::ResultFile::TargetOfTemporary(path)) {
    // A temporary for "out.json" is judged as "out.json" in the same directory; each call strips
    // one such wrapping, so the recursion ends.
    return IsResultFile(resultFiles, *target);
  }
  // Resolving costs system calls, so only a path with a result file's name is resolved.
  const std::string name = paths::Base(path);
  const bool sameName = std::any_of(resultFiles.begin(), resultFiles.end(),
                                    [&](const std::string& f) { return paths::Base(f) == name; });
  return sameName &&
         std::find(resultFiles.begin(), resultFiles.end(), Resolved(path)) != resultFiles.end();
}

void writeJSON(model& m) {
  const std::string path = JsonFilePath(m);
  auto file = report::ResultFile::Create(path, report::ResultFile::Access::kReadWrite);
  if (!file) return;
  report::WriteRunFailuresJson(FailuresOf(m), [&](std::string_view piece) { file->Write(piece); });
  // Commit reports the first error of the whole write, so the Write calls above need no check of
  // their own.
  if (file->Commit()) m.jsonPath = path;
}

void writeMarkdown(model& m) {
  const double seconds = std::chrono::duration<double>(m.finishedAt - m.started).count();
  report::Summary s;
  s.RootPath = m.rootPath;
  s.StartedAt = m.started;
  s.FinishedAt = m.finishedAt;
  s.Processed = m.processed;
  s.OK = m.ok;
  s.Fail = m.fail;
  // 300 links in 60 seconds give 5. finishedAt must be set before this: while it is still the
  // epoch the difference is negative and the average becomes 0.
  s.AvgRPS = seconds > 0 ? static_cast<double>(m.processed) / seconds : 0;
  s.PeakRPS = m.peakRPS;
  s.LowRPS = m.lowRPS;
  s.RepoBlobBaseURL = m.repoBlobBase;
  if (auto written = report::WriteMarkdown(m.mdOut, FailuresOf(m), s)) m.mdPath = *written;
}

}  // namespace korvel::tui
