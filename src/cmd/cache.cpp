/*
 * Ties the result cache to the command's flags and to the map of collected URLs. ParseMaxAge
 * serves both CheckCacheFlags, which reports a bad value, and OpenCache, which hands the age to
 * the cache. A failed load or save ends as a warning line, so neither stops the run.
 */
#include "cmd/cache.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "base/files.h"
#include "base/output.h"
#include "base/paths.h"
#include "cmd/version.h"
#include "report/result_file.h"

namespace korvel::cmd {
namespace {

Status WriteCacheFile(const web::ResultCache& cache, web::CacheClock::time_point now) {
  Expected<report::ResultFile> file =
      report::ResultFile::Create(cache.Path(), report::ResultFile::Access::kWriteOnly);
  if (!file) return std::unexpected(file.error());
  file->Write(cache.Text(now));
  return file->Commit();
}

}  // namespace

Expected<std::chrono::seconds> ParseMaxAge(std::string_view text) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 4;
  if (text.empty()) return Fail("not a duration such as 30m, 24h or 7d");
  std::int64_t total = 0;
  // Each pass takes one count and its unit letter off the front: "1d12h" adds 86400, then 43200,
  // for 129600 seconds.
  while (!text.empty()) {
    std::int64_t count = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    const std::size_t digits = static_cast<std::size_t>(end - text.data());
    // Digits that reach the end of the text have no unit; refusing them here also keeps
    // text[digits] in range below.
    if (ec != std::errc{} || digits == 0 || digits == text.size() || text.front() == '-') {
      return Fail("not a duration such as 30m, 24h or 7d");
    }
    std::int64_t unit = 0;
    switch (text[digits]) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86400;
        break;
      default:
        return Fail("not a duration such as 30m, 24h or 7d");
    }
    // Dividing the room that is left tests the part before it is multiplied, so neither the
    // product nor the sum can overflow.
    if (count > (kLimit - total) / unit) return Fail("too long");
    total += count * unit;
    text.remove_prefix(digits + 1);
  }
  // Zero parts such as "0h0m" pass the loop and are refused only here.
  if (total == 0) return Fail("not longer than zero");
  return std::chrono::seconds(total);
}

Status CheckCacheFlags(const Settings& settings) {
  if (const auto age = ParseMaxAge(settings.cacheMaxAge); !age) {
    return Fail(fmt::format("invalid argument \"{}\" for \"--cache-max-age\" flag: {}",
                            settings.cacheMaxAge, age.error().message));
  }
  return {};
}

std::shared_ptr<web::ResultCache> OpenCache(const Settings& settings) {
  if (settings.cache.empty()) return nullptr;
  const auto age = ParseMaxAge(settings.cacheMaxAge);
  // A bad age gives null, the same as no cache, and no message; CheckCacheFlags is what words that
  // error.
  if (!age) return nullptr;
  auto cache = std::make_shared<web::ResultCache>(settings.cache, std::string(kVersion), *age);
  // The cache is returned even when loading fails, so the run can still record its results in it
  // and save them.
  if (const Status loaded = cache->Load(); !loaded) {
    out::PrintWorkflowLine(
        fmt::format("::warning:: Result cache {} not used ({}): every URL is checked\n",
                    settings.cache, loaded.error().message));
  }
  return cache;
}

void SaveCache(const web::ResultCache& cache, web::CacheClock::time_point now) {
  if (const Status saved = WriteCacheFile(cache, now); !saved) {
    out::PrintWorkflowLine(
        fmt::format("::warning:: Result cache not saved: {}\n", saved.error().message));
  }
}

void LeaveOutCacheFile(UrlMap& map, const std::string& cachePath) {
  // Only a path of the cache file's name can be it; the others are not looked up.
  const std::string name = paths::Base(cachePath);
  std::vector<bool> dropped(map.paths.size());
  bool any = false;
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    dropped[i] = paths::Base(map.paths[i]) == name && files::SameFile(map.paths[i], cachePath);
    any = any || dropped[i];
  }
  // The flags share their index with map.paths, as DropFiles requires; with no match the map stays
  // untouched.
  if (any) map.DropFiles(dropped);
}

}  // namespace korvel::cmd
