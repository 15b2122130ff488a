#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "web/result.h"
#include "web/status_policy.h"

// The passes of earlier runs, kept in a file between runs so that a URL that passed lately is
// not requested again. Only passes are kept: a failure is always checked again. The clock is
// the caller's: every operation that depends on the time is handed it.
namespace korvel::web {

using CacheClock = std::chrono::system_clock;

// One cached pass: when it was checked, in seconds since the epoch, and the status it had.
struct CachedPass {
  std::int64_t checkedAt = 0;
  std::int64_t status = 0;
  bool operator==(const CachedPass&) const = default;
};

using CachedPasses = std::map<std::string, CachedPass, std::less<>>;

// The text of a cache file: a first line naming the format and the program version that wrote
// it, then one line per pass: the time, the status and the URL, separated by tabs. A URL that
// holds a tab, a line feed or a carriage return, or a pass with a negative number, is left
// out (it could not be read back).
std::string FormatCachedPasses(std::string_view version, const CachedPasses& passes);

// The passes of a cache file's text. The error says what is wrong: written by another version,
// or the first line that does not read.
Expected<CachedPasses> ParseCachedPasses(std::string_view text, std::string_view version);

class ResultCache {
 public:
  // An empty cache, for the file at `path`, whose passes expire after `maxAge`.
  ResultCache(std::string path, std::string version, std::chrono::seconds maxAge);
  ResultCache(const ResultCache&) = delete;
  ResultCache& operator=(const ResultCache&) = delete;

  // Reads the file. When it is missing, unreadable, from another version or corrupt, the cache
  // stays empty and the error says why.
  Status Load();

  // The URLs of `urls` that the cache answers: those with a pass younger than the maximum age
  // at `now` whose status the policy passes, each as the Result the check found (marked as a
  // cache hit), and the others, to be checked, in list order. With `checkFragments`, a URL
  // with a fragment is never answered: a pass kept without the page's names says nothing of
  // its fragment.
  struct Split {
    std::vector<Result> hits;
    std::vector<std::string> misses;
  };
  Split Take(const std::vector<std::string>& urls, const StatusPolicy& policy,
             CacheClock::time_point now, bool checkFragments = false) const;

  // One result the run checked: a pass is kept with the time `now`; a failure, or a pass that
  // only says to come back later (408, as a time-out passes, or 429), drops the URL.
  // A cache hit changes nothing, so that a pass expires as old as it was checked.
  void Record(const Result& result, CacheClock::time_point now);

  // The text of the cache file: the passes still younger than the maximum age at `now`.
  std::string Text(CacheClock::time_point now) const;

  const std::string& Path() const { return path_; }

 private:
  bool Fresh(const CachedPass& pass, CacheClock::time_point now) const;

  std::string path_;
  std::string version_;
  std::chrono::seconds maxAge_;
  mutable std::mutex mu_;  // the passes are recorded from the thread that consumes the results
  CachedPasses passes_;
};

}  // namespace korvel::web
