/*
 * Turns failed results into GitHub annotation text. AnnotationLines orders the failures by URL,
 * AnnotatedRefs expands each one's sources, PlaceOf splits a reference into path, line and column,
 * and FailureMessage gives the text that all lines of one failure share. Nothing is printed here:
 * the caller gets one string.
 */
#include "cmd/annotate.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/shown_url.h"

namespace korvel::cmd {
namespace {

constexpr std::string_view kTitle = "Broken link";

// The whole text as a positive number, or 0.
std::int64_t PositiveNumber(std::string_view s) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // An empty text makes from_chars fail, so the chain stops before s.front() is read. Characters
  // left after the digits, as in "12a", give 0 as well.
  return ec == std::errc{} && end == s.data() + s.size() && n > 0 && s.front() != '+' ? n : 0;
}

// The references to annotate for one failure, in sorted order and each once: a file root's
// path is replaced by the texts of the URL's places in that file.
std::vector<std::string> AnnotatedRefs(const web::Result& r, const UrlMap& fileRootPlaces) {
  const SourceRefs& places = fileRootPlaces.RefsOf(r.URL);
  std::vector<std::string> refs;
  for (const std::string& ref : *r.Sources) {
    const std::size_t before = refs.size();
    for (const SourceRef& place : places) {
      if (fileRootPlaces.paths[place.file] == ref) refs.push_back(fileRootPlaces.Text(place));
    }
    // An unchanged size means that no place matched, so the reference is kept as it stands.
    if (refs.size() == before) refs.push_back(ref);
  }
  std::sort(refs.begin(), refs.end());
  // unique drops only neighbours that are equal, so the sort must come first.
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  return refs;
}

}  // namespace

out::AnnotationPlace PlaceOf(std::string_view ref) {
  const std::size_t colBar = ref.rfind('|');
  // With the bar at 0, colBar - 1 would wrap round and the next rfind would search the whole text.
  if (colBar == std::string_view::npos || colBar == 0) return {ref};
  const std::size_t lineBar = ref.rfind('|', colBar - 1);
  if (lineBar == std::string_view::npos) return {ref};
  const std::int64_t line = PositiveNumber(ref.substr(lineBar + 1, colBar - lineBar - 1));
  const std::int64_t column = PositiveNumber(ref.substr(colBar + 1));
  if (line == 0 || column == 0) return {ref};
  return {ref.substr(0, lineBar), line, column};
}

std::string FailureMessage(const web::Result& result) {
  const std::string url = ShownURL(result.URL);
  if (!result.ErrMsg.empty()) return fmt::format("{}: {}", url, result.ErrMsg);
  return fmt::format("{} {}", result.Status, url);
}

std::string AnnotationLines(const std::vector<web::Result>& failures, const UrlMap& fileRootPlaces,
                            std::size_t limit) {
  std::vector<const web::Result*> byUrl;
  byUrl.reserve(failures.size());
  for (const web::Result& r : failures) byUrl.push_back(&r);
  std::sort(byUrl.begin(), byUrl.end(),
            [](const web::Result* a, const web::Result* b) { return a->URL < b->URL; });

  std::string lines;
  std::size_t written = 0;
  std::size_t left = 0;
  for (const web::Result* r : byUrl) {
    if (!r->Sources) continue;
    const std::string message = FailureMessage(*r);
    for (const std::string& ref : AnnotatedRefs(*r, fileRootPlaces)) {
      // The loop runs on past the limit only to count: 5 references with a limit of 2 give written
      // 2 and left 3.
      if (written == limit) {
        ++left;
        continue;
      }
      lines += out::ErrorAnnotation(PlaceOf(ref), kTitle, message);
      ++written;
    }
  }
  if (left > 0) {
    lines += fmt::format(
        "::warning:: {} more failing link references were not annotated (the first {} were)\n",
        left, limit);
  }
  return lines;
}

}  // namespace korvel::cmd
