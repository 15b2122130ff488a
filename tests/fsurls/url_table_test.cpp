#include "fsurls/url_table.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace korvel::fsurls {
namespace {

// Threads that find the same URLs in different orders all get one number per URL, the
// numbers run from 0 without gaps, and the patterns decide which are ignored.
TEST(UrlTable, OneNumberPerURLAcrossThreads) {
  const UrlPatterns patterns({"https://drop."});
  UrlTable table(patterns);
  constexpr std::size_t kUrls = 1000;
  constexpr std::size_t kThreads = 8;
  auto url = [](std::size_t i) {
    return (i % 10 == 0 ? "https://drop.example.com/" : "https://keep.example.com/") +
           std::to_string(i);
  };
  std::vector<std::vector<UrlTable::Entry>> seen(kThreads, std::vector<UrlTable::Entry>(kUrls));
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t k = 0; k < kUrls; ++k) {
          const std::size_t i = (k * 7 + t * 131) % kUrls;
          seen[t][i] = table.Find(url(i));
        }
      });
    }
  }
  std::vector<bool> numbered(kUrls, false);
  for (std::size_t i = 0; i < kUrls; ++i) {
    const UrlTable::Entry& first = seen[0][i];
    EXPECT_EQ(first.url, url(i));
    EXPECT_EQ(first.ignored, i % 10 == 0) << i;
    ASSERT_LT(first.id, kUrls);
    EXPECT_FALSE(numbered[first.id]) << i;
    numbered[first.id] = true;
    for (std::size_t t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][i].id, first.id) << i;
  }
  const std::vector<std::string> urls = table.TakeUrls();
  ASSERT_EQ(urls.size(), kUrls);
  for (std::size_t i = 0; i < kUrls; ++i) EXPECT_EQ(urls[seen[0][i].id], url(i));
}

}  // namespace
}  // namespace korvel::fsurls
