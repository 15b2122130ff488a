#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fsurls/url_patterns.h"

// The distinct URLs that one collection finds.
namespace korvel::fsurls {

// Shared by the reading threads of a collection: each URL is held once, numbered in the
// order it was first found, and tested against the URL patterns once. The URLs are spread
// over shards, each behind its own lock, so that the threads seldom wait for one another.
class UrlTable {
 public:
  struct Entry {
    std::string_view url;  // the table's own copy, valid while the table holds its URLs
    std::uint32_t id = 0;
    bool ignored = false;
  };

  explicit UrlTable(const UrlPatterns& patterns) : patterns_(patterns) {}
  UrlTable(const UrlTable&) = delete;
  UrlTable& operator=(const UrlTable&) = delete;

  // The entry of url, added when it is new. Safe to call from several threads at once.
  Entry Find(std::string_view url);

  // The URLs by number, moved out once no thread finds any more: the table is empty
  // afterwards.
  std::vector<std::string> TakeUrls();

 private:
  struct Shard {
    std::mutex mu;
    std::unordered_map<std::string_view, Entry> entries;
  };
  static constexpr std::size_t kShards = 64;

  const UrlPatterns& patterns_;
  std::array<Shard, kShards> shards_;
  std::mutex urlsMu_;
  std::deque<std::string> urls_;  // by number; a deque keeps each element where it is
};

}  // namespace korvel::fsurls
