/*
 * Finds or adds URLs under two nested locks: the shard's mutex settles whether a URL is new, then
 * the list's mutex gives it the next number.
 */
#include "fsurls/url_table.h"

#include <functional>
#include <iterator>

namespace korvel::fsurls {

UrlTable::Entry UrlTable::Find(std::string_view url) {
  Shard& shard = shards_[std::hash<std::string_view>{}(url) % kShards];
  const std::lock_guard lock(shard.mu);
  if (const auto it = shard.entries.find(url); it != shard.entries.end()) return it->second;
  // Under the shard's lock, so that each URL is tested once.
  const bool ignored = isURLIgnored(url, patterns_);
  Entry entry;
  {
    const std::lock_guard numbering(urlsMu_);
    // The entry views the stored copy, not the caller's text, so it can serve as map key.
    entry = {urls_.emplace_back(url), static_cast<std::uint32_t>(urls_.size() - 1), ignored};
  }
  shard.entries.emplace(entry.url, entry);
  return entry;
}

std::vector<std::string> UrlTable::TakeUrls() {
  // The keys view strings in urls_, so they go first.
  for (Shard& shard : shards_) shard.entries.clear();
  std::vector<std::string> urls(std::make_move_iterator(urls_.begin()),
                                std::make_move_iterator(urls_.end()));
  urls_.clear();
  return urls;
}

}  // namespace korvel::fsurls
