#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/url_map.h"
#include "cmd/settings.h"
#include "web/result_cache.h"

// The result cache as the flags ask for it: none without --cache, else the file's passes that
// are younger than --cache-max-age.
namespace korvel::cmd {

// "30m", "24h", "7d", "90s", or several such parts in a row ("1d12h"); a positive time.
Expected<std::chrono::seconds> ParseMaxAge(std::string_view text);

// The usage error of a bad --cache-max-age, naming the flag and the value.
Status CheckCacheFlags(const Settings& settings);

// The cache of the run, null without --cache. A file that cannot be used is a warning line,
// and the cache starts empty.
std::shared_ptr<web::ResultCache> OpenCache(const Settings& settings);

// Writes the cache file at the end of a run, whole or not at all (as the result files are
// written); a failure is a warning line.
void SaveCache(const web::ResultCache& cache, web::CacheClock::time_point now);

// Drops the references into the cache file from the map: the URLs it holds are those of
// earlier runs, not sources.
void LeaveOutCacheFile(UrlMap& map, const std::string& cachePath);

}  // namespace korvel::cmd
