// The result cache file: any text either reads or is refused, never crashes; what reads
// writes back to a text that reads to the same passes; and passes built from the input
// survive a round trip, less the URLs that a line cannot hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "harness.h"
#include "web/result_cache.h"

namespace korvel::fuzz {
namespace {

constexpr std::string_view kVersion = "1.2.3";

void RoundTrip(const web::CachedPasses& passes, const web::CachedPasses& want) {
  const std::string text = web::FormatCachedPasses(kVersion, passes);
  const Expected<web::CachedPasses> back = web::ParseCachedPasses(text, kVersion);
  Require(back.has_value(), "a written cache does not read", QuotedLater(text));
  Require(*back == want, "a written cache reads to other passes", QuotedLater(text));
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel;
  using namespace korvel::fuzz;
  const std::string_view in = AsText(data, size);
  // The input as a file.
  if (const Expected<web::CachedPasses> parsed = web::ParseCachedPasses(in, kVersion)) {
    RoundTrip(*parsed, *parsed);
  }
  // The input as passes: times, statuses and URLs of any bytes.
  ByteReader reader(in);
  web::CachedPasses passes;
  web::CachedPasses storable;
  while (!reader.Empty()) {
    const std::int64_t at = reader.Integer();
    const std::int64_t status = static_cast<std::int64_t>(reader.Byte()) * 7 - 7;
    std::string url = reader.String(40);
    // A later pass of a URL replaces the earlier one, also where it cannot be written.
    if (!url.empty() && url.find_first_of("\t\n\r") == std::string::npos && at >= 0 &&
        status >= 0) {
      storable.insert_or_assign(url, web::CachedPass{at, status});
    } else {
      storable.erase(url);
    }
    passes.insert_or_assign(std::move(url), web::CachedPass{at, status});
  }
  RoundTrip(passes, storable);
  return 0;
}
