// The event file of the pull-request detection: whatever the file holds, the detection ends
// with the pull request's number when the document has one as an integer, and with none
// otherwise.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "cmd/publish.h"
#include "harness.h"

namespace korvel::fuzz {
namespace {

// pull_request.number as a whole number that fits 64 bits, or 0.
std::int64_t NumberIn(std::string_view event) {
  const auto doc = nlohmann::json::parse(utf8::Valid(event), nullptr, false);
  if (doc.is_discarded()) return 0;
  const nlohmann::json* number = nullptr;
  if (doc.is_object() && doc.contains("pull_request") && doc["pull_request"].is_object()) {
    const auto& pr = doc["pull_request"];
    if (pr.contains("number")) number = &pr["number"];
  }
  if (number == nullptr) return 0;
  if (number->is_number_unsigned()) {
    const auto u = number->get<std::uint64_t>();
    return u > std::uint64_t{INT64_MAX} ? 0 : static_cast<std::int64_t>(u);
  }
  return number->is_number_integer() ? number->get<std::int64_t>() : 0;
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  static const ScratchDir kDir;
  static const std::string kEventPath = [] {
    const std::string path = kDir.Path() + "/event.json";
    ::setenv("GITHUB_REPOSITORY", "owner/name", 1);
    ::setenv("GITHUB_TOKEN", "token", 1);
    ::setenv("GITHUB_EVENT_PATH", path.c_str(), 1);
    return path;
  }();
  const std::string_view event = AsText(data, size);
  kDir.Write("event.json", event);
  const korvel::cmd::PullRequest pr = korvel::cmd::detectGitHubPR();
  const std::int64_t want = NumberIn(event);
  Require(pr.number == want, "the number read differs from the document's",
          std::to_string(pr.number) + " vs " + std::to_string(want));
  Require(pr.found == (want != 0), "found disagrees with the number");
  if (pr.found) {
    Require(pr.repository == "owner/name" && pr.token == "token",
            "repository or token not taken from the environment");
  }
  return 0;
}
