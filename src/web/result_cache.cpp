/*
 * Keeps the passes of earlier runs and turns them into the text of a cache file and back. Load
 * fills the map from the file, Take splits a list of URLs into those answered from it and those to
 * check, Record updates it with each checked result, and Text gives what is to be saved. One mutex
 * guards the map in all four, while parsing and formatting are done outside it. Nothing here
 * writes the file: the caller gets the text.
 */
#include "web/result_cache.h"

#include <fmt/format.h>

#include <charconv>

#include "base/files.h"
#include "web/runner.h"

namespace korvel::web {
namespace {

// The first line: this text, the format's number and the program's version.
constexpr std::string_view kMagic = "korvel result cache ";
// Part of the header line, so a change to it makes files of the old format be refused as a whole.
constexpr int kFormat = 1;

// A whole non-negative decimal number that fits, or none.
std::optional<std::int64_t> Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars accepts a minus sign for a signed type, so the sign is refused here; that also
  // rules out "-0", which would read as 0.
  if (ec != std::errc{} || end != s.data() + s.size() || s.front() == '-' || s.front() == '+') {
    return std::nullopt;
  }
  return v;
}

// Used by both writer and reader, so that an entry that is written also passes when it is read
// back.
bool Storable(std::string_view url) {
  return !url.empty() && url.find_first_of("\t\n\r") == std::string_view::npos;
}

bool Storable(std::string_view url, const CachedPass& pass) {
  return Storable(url) && pass.checkedAt >= 0 && pass.status >= 0;
}

std::int64_t Seconds(CacheClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string HeaderLine(std::string_view version) {
  return fmt::format("{}{} {}", kMagic, kFormat, version);
}

}  // namespace

// The map is ordered, so the lines come out sorted by URL and equal passes give equal text.
std::string FormatCachedPasses(std::string_view version, const CachedPasses& passes) {
  std::string text = HeaderLine(version) + "\n";
  for (const auto& [url, pass] : passes) {
    if (Storable(url, pass)) text += fmt::format("{}\t{}\t{}\n", pass.checkedAt, pass.status, url);
  }
  return text;
}

Expected<CachedPasses> ParseCachedPasses(std::string_view text, std::string_view version) {
  const std::size_t firstEnd = text.find('\n');
  // The magic text is checked apart from the full header, to tell a file of another kind from one
  // of another version.
  if (firstEnd == std::string_view::npos || !text.substr(0, firstEnd).starts_with(kMagic)) {
    return Fail("not a result cache");
  }
  if (text.substr(0, firstEnd) != HeaderLine(version)) return Fail("written by another version");
  CachedPasses passes;
  std::string_view rest = text.substr(firstEnd + 1);
  for (std::size_t line = 2; !rest.empty(); ++line) {
    const std::size_t end = rest.find('\n');
    // Each entry must end in a line feed. Without this, a file cut off within a URL would read as
    // a pass for a shorter, different URL.
    if (end == std::string_view::npos) return Fail(fmt::format("line {} is cut off", line));
    const std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::size_t tab1 = entry.find('\t');
    const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : entry.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) return Fail(fmt::format("line {} does not read", line));
    const std::optional<std::int64_t> at = Number(entry.substr(0, tab1));
    // For "1700000000", a tab, "200", a tab and the URL, the tabs are at 10 and 14, so the status
    // is the 3 characters from 11.
    const std::optional<std::int64_t> status = Number(entry.substr(tab1 + 1, tab2 - tab1 - 1));
    const std::string_view url = entry.substr(tab2 + 1);
    if (!at || !status || !Storable(url)) return Fail(fmt::format("line {} does not read", line));
    // When a URL occurs twice, the later line wins.
    passes.insert_or_assign(std::string(url), CachedPass{*at, *status});
  }
  return passes;
}

ResultCache::ResultCache(std::string path, std::string version, std::chrono::seconds maxAge)
    : path_(std::move(path)), version_(std::move(version)), maxAge_(maxAge) {}

Status ResultCache::Load() {
  const std::optional<std::string> text = files::ReadRegularFile(path_);
  if (!text) return Fail(files::PathExists(path_) ? "cannot be read" : "does not exist");
  Expected<CachedPasses> passes = ParseCachedPasses(*text, version_);
  if (!passes) return std::unexpected(passes.error());
  const std::lock_guard lock(mu_);
  // Reached only once the whole text has parsed, so a bad line never leaves the map half filled.
  passes_ = std::move(*passes);
  return {};
}

bool ResultCache::Fresh(const CachedPass& pass, CacheClock::time_point now) const {
  const std::int64_t age = Seconds(now) - pass.checkedAt;
  // With a maximum age of 3600, a pass 3599 seconds old is fresh and one of 3600 is not. A
  // negative age, from a clock set back since the check, counts as stale.
  return age >= 0 && age < maxAge_.count();
}

ResultCache::Split ResultCache::Take(const std::vector<std::string>& urls,
                                     const StatusPolicy& policy, CacheClock::time_point now,
                                     bool checkFragments) const {
  const std::lock_guard lock(mu_);
  Split split;
  for (const std::string& url : urls) {
    const auto it = passes_.find(url);
    FetchOutcome outcome;
    if (it != passes_.end()) outcome.status = it->second.status;
    // The test for a missing entry must stay first, as Fresh reads through the iterator. The kept
    // status is judged by the policy of this run, which may be stricter than the one it passed
    // under.
    if (it == passes_.end() || !Fresh(it->second, now) || !Passes(policy, outcome) ||
        (checkFragments && url.contains('#'))) {
      split.misses.push_back(url);
      continue;
    }
    Result r;
    r.URL = url;
    r.OK = true;
    r.Status = it->second.status;
    r.CacheHit = true;
    r.Method = "GET";
    split.hits.push_back(std::move(r));
  }
  return split;
}

void ResultCache::Record(const Result& result, CacheClock::time_point now) {
  if (result.CacheHit) return;
  // A pass that only says to come back later (a time-out, which passes as 408, or 429)
  // confirms nothing that could be answered later.
  const bool confirmed =
      result.OK && result.ErrMsg.empty() && result.Status != 408 && result.Status != 429;
  const std::lock_guard lock(mu_);
  if (confirmed) {
    passes_.insert_or_assign(result.URL, CachedPass{Seconds(now), result.Status});
  } else if (const auto it = passes_.find(result.URL); it != passes_.end()) {
    // An earlier pass is contradicted or no longer confirmed, so it goes, and a later run requests
    // the URL again.
    passes_.erase(it);
  }
}

std::string ResultCache::Text(CacheClock::time_point now) const {
  CachedPasses kept;
  {
    // Held only while copying. Expired passes are left out of the copy but stay in the map.
    const std::lock_guard lock(mu_);
    for (const auto& [url, pass] : passes_) {
      if (Fresh(pass, now)) kept.emplace(url, pass);
    }
  }
  return FormatCachedPasses(version_, kept);
}

}  // namespace korvel::web
