/*
 * Exercises the cache as text and as an object. FormatCachedPasses and ParseCachedPasses are
 * checked against exact file contents, then ResultCache is filled with Record and questioned with
 * Take, which splits a list of URLs into hits and misses. Times are passed in, so ages are exact
 * and nothing waits. Saving takes two steps: Text gives the contents, and the test writes them to
 * the path that a later Load reads.
 */
#include "web/result_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

// The result cache: its file format, which passes it answers for, and what it keeps.
namespace korvel::web {
namespace {

using korvel::testing::TempDir;
using std::chrono::seconds;

// Counts seconds from the clock's epoch, the same unit as the first field of a line in the file.
CacheClock::time_point At(std::int64_t s) {
  return CacheClock::time_point(seconds(s));
}

Result Checked(std::string url, bool ok, std::int64_t status) {
  Result r;
  r.URL = std::move(url);
  r.OK = ok;
  r.Status = status;
  return r;
}

std::vector<std::string> UrlsOf(const std::vector<Result>& results) {
  std::vector<std::string> urls;
  for (const Result& r : results) urls.push_back(r.URL);
  return urls;
}

TEST(ResultCacheFile, ReadsBackWhatItWritesAndLeavesOutUrlsItCannotHold) {
  // Fields are separated by tabs, so a URL with a tab cannot be stored, while one with a space can
  // because the URL comes last. The entry with a negative time is left out as well. The largest
  // 64-bit time must survive the round trip.
  const CachedPasses passes{{"https://a.test/", {100, 200}},
                            {"https://b.test/x y", {9223372036854775807, 403}},
                            {"https://c.test/\tx", {1, 200}},
                            {"https://d.test/", {-1, 200}}};
  const std::string text = FormatCachedPasses("1.2.3", passes);
  EXPECT_EQ(
      text,
      "korvel result cache 1 1.2.3\n100\t200\thttps://a.test/\n9223372036854775807\t403\thttps://"
      "b.test/x y\n");
  const Expected<CachedPasses> back = ParseCachedPasses(text, "1.2.3");
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, (CachedPasses{{"https://a.test/", {100, 200}},
                                 {"https://b.test/x y", {9223372036854775807, 403}}}));
}

TEST(ResultCacheFile, RefusesAnythingElseSayingWhy) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "not a result cache"},
      {"{\"urls\": []}\n", "not a result cache"},
      {"korvel result cache 1 1.2.3", "not a result cache"},
      {"korvel result cache 1 0.9\n", "written by another version"},
      {"korvel result cache 2 1.2.3\n", "written by another version"},
      {"korvel result cache 1 1.2.3\n100\t200\thttps://a.test/", "line 2 is cut off"},
      {"korvel result cache 1 1.2.3\n100\t200\n", "line 2 does not read"},
      {"korvel result cache 1 1.2.3\n1\t200\thttps://a.test/\n-5\t200\thttps://b.test/\n",
       "line 3 does not read"},
      {"korvel result cache 1 1.2.3\n1\t2x\thttps://a.test/\n", "line 2 does not read"},
      {"korvel result cache 1 1.2.3\n1\t200\t\n", "line 2 does not read"},
      {"korvel result cache 1 1.2.3\n1\t200\thttps://a.test/\r\n", "line 2 does not read"},
      {"korvel result cache 1 1.2.3\n9223372036854775808\t200\thttps://a.test/\n",
       "line 2 does not read"},
  };
  for (const auto& c : cases) {
    const Expected<CachedPasses> parsed = ParseCachedPasses(c.text, "1.2.3");
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().message, c.error) << c.text;
  }
}

TEST(ResultCache, AnswersFreshPassesThatThePolicyStillPassesAndKeepsTheirAge) {
  TempDir dir;
  // Passes count for less than 100 seconds: at 1100 the one from 1000 is exactly 100 seconds old
  // and already expired, while those from 1050 are 50 seconds old.
  ResultCache cache(dir / "cache", "1.2.3", seconds(100));
  cache.Record(Checked("https://old.test/", true, 200), At(1000));
  cache.Record(Checked("https://fresh.test/", true, 200), At(1050));
  cache.Record(Checked("https://forbidden.test/", true, 403), At(1050));
  cache.Record(Checked("https://broken.test/", false, 500), At(1050));
  cache.Record(Checked("https://later.test/", true, 429), At(1050));
  cache.Record(Checked("https://timed-out.test/", true, 408), At(1050));
  const std::vector<std::string> urls{"https://broken.test/",   "https://forbidden.test/",
                                      "https://fresh.test/",    "https://later.test/",
                                      "https://new.test/",      "https://old.test/",
                                      "https://timed-out.test/"};

  const ResultCache::Split split = cache.Take(urls, StatusPolicy{}, At(1100));
  // Hits and misses each keep the order of the list asked for. The passes with 408 and 429 are
  // fresh, yet they are misses and get checked again.
  EXPECT_EQ(UrlsOf(split.hits),
            (std::vector<std::string>{"https://forbidden.test/", "https://fresh.test/"}));
  EXPECT_EQ(split.misses, (std::vector<std::string>{"https://broken.test/", "https://later.test/",
                                                    "https://new.test/", "https://old.test/",
                                                    "https://timed-out.test/"}));
  ASSERT_EQ(split.hits.size(), 2U);
  EXPECT_TRUE(split.hits[1].OK);
  EXPECT_TRUE(split.hits[1].CacheHit);
  EXPECT_EQ(split.hits[1].Status, 200);
  EXPECT_EQ(split.hits[1].Method, "GET");

  // A policy that no longer passes a cached status has it checked again.
  const StatusPolicy only2xx{{{200, 299}}, true};
  EXPECT_EQ(UrlsOf(cache.Take(urls, only2xx, At(1100)).hits),
            (std::vector<std::string>{"https://fresh.test/"}));
  // A time before the check (a clock set back) is no reason to trust it.
  EXPECT_TRUE(cache.Take(urls, StatusPolicy{}, At(999)).hits.empty());
  // A pass kept of a URL with a fragment says nothing of the fragment's target when fragments
  // are checked.
  cache.Record(Checked("https://fresh.test/#part", true, 200), At(1050));
  const std::vector<std::string> withFragment{"https://fresh.test/", "https://fresh.test/#part"};
  EXPECT_EQ(cache.Take(withFragment, StatusPolicy{}, At(1100)).hits.size(), 2U);
  // The last argument says that fragments are being checked. It moves only the URL with a fragment
  // to the misses; the plain one still answers.
  const ResultCache::Split checking = cache.Take(withFragment, StatusPolicy{}, At(1100), true);
  EXPECT_EQ(UrlsOf(checking.hits), (std::vector<std::string>{"https://fresh.test/"}));
  EXPECT_EQ(checking.misses, (std::vector<std::string>{"https://fresh.test/#part"}));

  // Answering from the cache does not make a pass younger; a failure drops it.
  cache.Record(split.hits[1], At(1140));
  cache.Record(Checked("https://forbidden.test/", false, 404), At(1140));
  // At 1150 the pass of fresh.test is 100 seconds old, counted from 1050, and has expired. Had the
  // recording at 1140 renewed it, it would be ten seconds old and still a hit.
  EXPECT_TRUE(cache.Take(urls, StatusPolicy{}, At(1150)).hits.empty());
}

TEST(ResultCache, KeepsTheUnexpiredPassesAndLoadsThemBack) {
  TempDir dir;
  const std::string path = dir / "cache";
  ResultCache cache(path, "1.2.3", seconds(100));
  cache.Record(Checked("https://old.test/", true, 200), At(1000));
  cache.Record(Checked("https://fresh.test/", true, 301), At(1090));
  // Expired passes are dropped from the text: the one from 1000 is 100 seconds old, the one from
  // 1090 only ten.
  const std::string text = cache.Text(At(1100));
  EXPECT_EQ(text, "korvel result cache 1 1.2.3\n1090\t301\thttps://fresh.test/\n");
  dir.Write("cache", text);

  // A second object on the same path, so the hit can only come from the file that Load read.
  ResultCache loaded(path, "1.2.3", seconds(100));
  ASSERT_TRUE(loaded.Load().has_value());
  EXPECT_EQ(loaded.Take({"https://fresh.test/"}, StatusPolicy{}, At(1100)).hits.size(), 1U);

  ResultCache newer(path, "1.3.0", seconds(100));
  const Status other = newer.Load();
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message, "written by another version");
  // After a refused file the cache is empty but usable, and the URL is simply a miss.
  EXPECT_TRUE(newer.Take({"https://fresh.test/"}, StatusPolicy{}, At(1100)).hits.empty());

  // A file that is not there is reported as an error too, with its own message, so a caller can
  // tell it from a file that was refused.
  const Status missing = ResultCache(dir / "none", "1.2.3", seconds(1)).Load();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "does not exist");
}

}  // namespace
}  // namespace korvel::web
