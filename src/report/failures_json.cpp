#include "report/failures_json.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/shown_url.h"
#include "report/json.h"

namespace korvel::report {
namespace {

using Json = nlohmann::ordered_json;

Json ErrValue(const std::optional<web::UrlError>& err) {
  if (!err) return nullptr;
  if (err->IsClassification()) return err->cause;
  return Json{{"Op", err->op}, {"URL", err->url}, {"Err", err->cause}};
}

// A result without sources has null, not an empty list.
Json SourcesOf(const web::Result& r) {
  return r.Sources ? Json(*r.Sources) : Json(nullptr);
}

Json RunResultObject(const web::Result& r) {
  return Json{{"URL", ShownURL(r.URL)}, {"OK", r.OK},         {"Status", r.Status},
              {"Err", ErrValue(r.Err)}, {"ErrMsg", r.ErrMsg}, {"Depth", r.Depth},
              {"CacheHit", r.CacheHit}, {"Method", r.Method}, {"ContentType", r.ContentType},
              {"Sources", SourcesOf(r)}};
}

Json CheckResultObject(const web::Result& r) {
  return Json{{"url", ShownURL(r.URL)}, {"ok", r.OK},         {"status", r.Status},
              {"error", r.ErrMsg},      {"method", r.Method}, {"contentType", r.ContentType},
              {"sources", SourcesOf(r)}};
}

// The array of one object per failure (null for none) written one element at a time, as
// ToJsonText writes the whole array: each element indented one level, on lines of its own.
// JSON text holds no raw line feed inside a string, so indenting after each is exact.
template <class ObjectOf>
void WriteFailures(const std::vector<web::Result>& failures, ObjectOf objectOf,
                   const TextSink& out) {
  if (failures.empty()) {
    out("null\n");
    return;
  }
  out("[\n");
  std::string element;
  for (std::size_t i = 0; i < failures.size(); ++i) {
    element = i == 0 ? "  " : ",\n  ";
    const std::string text = ToJsonText(objectOf(failures[i]));
    for (const char c : text) {
      element += c;
      if (c == '\n') element += "  ";
    }
    out(element);
  }
  out("\n]\n");
}

}  // namespace

void WriteCheckFailuresJson(const std::vector<web::Result>& failures, const TextSink& out) {
  WriteFailures(failures, CheckResultObject, out);
}

void WriteRunFailuresJson(const std::vector<web::Result>& failures, const TextSink& out) {
  WriteFailures(failures, RunResultObject, out);
}

std::string CheckFailuresJson(const std::vector<web::Result>& failures) {
  return Collect([&](const TextSink& out) { WriteCheckFailuresJson(failures, out); });
}

std::string RunFailuresJson(const std::vector<web::Result>& failures) {
  return Collect([&](const TextSink& out) { WriteRunFailuresJson(failures, out); });
}

}  // namespace korvel::report
