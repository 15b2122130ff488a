/*
 * Turns failed results into JSON text. Each public function passes its own record builder to one
 * shared template, which gathers the objects and leaves layout and escaping to ToJsonText. Members
 * appear in the order written here, because the json alias is the ordered variant.
 */
#include "report/failures_json.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "report/json.h"

namespace korvel::report {
namespace {

using json = nlohmann::ordered_json;

// Null without an error, the bare cause for a classification, otherwise an object of operation,
// URL and cause.
json errValue(const std::optional<web::UrlError>& err) {
  if (!err) return nullptr;
  if (err->IsClassification()) return err->cause;
  return json{{"Op", err->op}, {"URL", err->url}, {"Err", err->cause}};
}

// A result without sources has null, not an empty list.
json sourcesOf(const web::Result& r) {
  // Both branches are json so that the conditional has one type; a list that is present but empty
  // still prints as [].
  return r.Sources ? json(*r.Sources) : json(nullptr);
}

json runResultObject(const web::Result& r) {
  return json{{"URL", r.URL},           {"OK", r.OK},         {"Status", r.Status},
              {"Err", errValue(r.Err)}, {"ErrMsg", r.ErrMsg}, {"Depth", r.Depth},
              {"CacheHit", r.CacheHit}, {"Method", r.Method}, {"ContentType", r.ContentType},
              {"Sources", sourcesOf(r)}};
}

json checkResultObject(const web::Result& r) {
  return json{{"url", r.URL},           {"ok", r.OK},         {"status", r.Status},
              {"error", r.ErrMsg},      {"method", r.Method}, {"contentType", r.ContentType},
              {"sources", sourcesOf(r)}};
}

// An array of one object per failure, or null for none.
template <class ObjectOf>
std::string failuresDocument(const std::vector<web::Result>& failures, ObjectOf objectOf) {
  json doc = nullptr;
  if (!failures.empty()) {
    doc = json::array();
    for (const web::Result& r : failures) doc.push_back(objectOf(r));
  }
  return ToJsonText(doc) + "\n";
}

}  // namespace

std::string CheckFailuresJson(const std::vector<web::Result>& failures) {
  return failuresDocument(failures, checkResultObject);
}

std::string RunFailuresJson(const std::vector<web::Result>& failures) {
  return failuresDocument(failures, runResultObject);
}

}  // namespace korvel::report
