#include "report/failures_json.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/shown_url.h"
#include "report/json.h"

namespace korvel::report {
namespace {

using json = nlohmann::ordered_json;

json errValue(const std::optional<web::UrlError>& err) {
  if (!err) return nullptr;
  if (err->IsClassification()) return err->cause;
  return json{{"Op", err->op}, {"URL", err->url}, {"Err", err->cause}};
}

// A result without sources has null, not an empty list.
json sourcesOf(const web::Result& r) {
  return r.Sources ? json(*r.Sources) : json(nullptr);
}

json runResultObject(const web::Result& r) {
  return json{{"URL", ShownURL(r.URL)}, {"OK", r.OK},         {"Status", r.Status},
              {"Err", errValue(r.Err)}, {"ErrMsg", r.ErrMsg}, {"Depth", r.Depth},
              {"CacheHit", r.CacheHit}, {"Method", r.Method}, {"ContentType", r.ContentType},
              {"Sources", sourcesOf(r)}};
}

json checkResultObject(const web::Result& r) {
  return json{{"url", ShownURL(r.URL)}, {"ok", r.OK},         {"status", r.Status},
              {"error", r.ErrMsg},      {"method", r.Method}, {"contentType", r.ContentType},
              {"sources", sourcesOf(r)}};
}

// The array of one object per failure (null for none) written one element at a time, as
// ToJsonText writes the whole array: each element indented one level, on lines of its own.
// JSON text holds no raw line feed inside a string, so indenting after each is exact.
template <class ObjectOf>
void writeFailures(const std::vector<web::Result>& failures, ObjectOf objectOf,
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
  writeFailures(failures, checkResultObject, out);
}

void WriteRunFailuresJson(const std::vector<web::Result>& failures, const TextSink& out) {
  writeFailures(failures, runResultObject, out);
}

std::string CheckFailuresJson(const std::vector<web::Result>& failures) {
  return Collect([&](const TextSink& out) { WriteCheckFailuresJson(failures, out); });
}

std::string RunFailuresJson(const std::vector<web::Result>& failures) {
  return Collect([&](const TextSink& out) { WriteRunFailuresJson(failures, out); });
}

}  // namespace korvel::report
