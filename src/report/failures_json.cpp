#include "report/failures_json.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "report/json.h"

namespace korvel::report {
namespace {

using json = nlohmann::ordered_json;

json errValue(const std::optional<web::UrlError>& err) {
  if (!err) return nullptr;
  if (err->IsClassification()) return err->cause;
  return json{{"Op", err->op}, {"URL", err->url}, {"Err", err->cause}};
}

json runResultObject(const web::Result& r) {
  json sources = nullptr;
  if (r.Sources) sources = *r.Sources;
  return json{{"URL", r.URL},
              {"OK", r.OK},
              {"Status", r.Status},
              {"Err", errValue(r.Err)},
              {"ErrMsg", r.ErrMsg},
              {"Depth", r.Depth},
              {"CacheHit", r.CacheHit},
              {"Method", r.Method},
              {"ContentType", r.ContentType},
              {"Sources", std::move(sources)}};
}

}  // namespace

std::string RunFailuresJson(const std::vector<web::Result>& failures) {
  json doc = nullptr;
  if (!failures.empty()) {
    doc = json::array();
    for (const web::Result& r : failures) doc.push_back(runResultObject(r));
  }
  return ToJsonText(doc) + "\n";
}

}  // namespace korvel::report
