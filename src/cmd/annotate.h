#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "base/url_map.h"
#include "web/result.h"

// GitHub annotations for the failures of a `check` run, shown on the lines of a pull request.
namespace korvel::cmd {

inline constexpr std::size_t kMaxAnnotations = 1000;

// Where a source reference points: "path|line|col", or a bare path (a file root). A path may
// hold "|" itself, so the line and column are the last two parts, and only when both are
// numbers.
out::AnnotationPlace PlaceOf(std::string_view ref);

// What happened to the URL: "404 https://..." for a failing response, "https://...: error"
// for a transfer that failed.
std::string FailureMessage(const web::Result& result);

// One "::error" line per source reference of every failed result, URLs in byte order and each
// URL's references in sorted order; after `limit` of them, one "::warning::" line saying how
// many were left out. A reference that is a file root's bare path stands for the URL's places
// in that file, which fileRootPlaces holds under the same path: each gets a line of its own.
std::string AnnotationLines(const std::vector<web::Result>& failures, const UrlMap& fileRootPlaces,
                            std::size_t limit = kMaxAnnotations);

}  // namespace korvel::cmd
