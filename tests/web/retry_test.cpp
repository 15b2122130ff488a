#include "web/retry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "web/http.h"
#include "web/run.h"

// When a failed exchange is tried again and after how long, alone and in a run over a scripted
// runner whose clock moves only as the run waits: no sockets and no real sleeps.
namespace korvel::web {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// 2026-12-31 12:00:00 UTC.
const std::chrono::system_clock::time_point kNoon =
    std::chrono::sys_days(std::chrono::year(2026) / 12 / 31) + std::chrono::hours(12);

TEST(RetryAfterDelay, SecondsAndTheThreeDateForms) {
  const struct {
    std::string value;
    std::optional<milliseconds> delay;
  } cases[] = {
      {"0", milliseconds(0)},
      {"2", seconds(2)},
      {" 120 ", seconds(120)},
      {"0003", seconds(3)},
      {"99999999999999999999999", seconds(86'400)},  // saturates instead of wrapping around
      {"Thu, 31 Dec 2026 12:00:05 GMT", seconds(5)},
      {"Thursday, 31-Dec-26 12:01:00 GMT", seconds(60)},
      {"Thu Dec 31 12:00:30 2026", seconds(30)},
      {"Fri, 31 Dec 9999 23:59:59 GMT", seconds(86'400)},  // beyond the clock's own range
      {"Thu Dec  1 12:00:00 2026", milliseconds(0)},       // past: no wait
      {"Thu, 31 Dec 2026 11:00:00 GMT", milliseconds(0)},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Thu, 32 Dec 2026 12:00:05 GMT", std::nullopt},
      {"Thu, 31 Foo 2026 12:00:05 GMT", std::nullopt},
      {"Thu, 31 Dec 2026 25:00:05 GMT", std::nullopt},
      {"Thu, 31 Dec 2026 12:00:05 CET", std::nullopt},
      {"Thu, 31 Dec 2026 12:00 GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetryAfterDelay(c.value, kNoon), c.delay) << c.value;
  }
}

TEST(Backoff, DoublesFromOneSecondLessUpToHalfAndStopsAtAMinute) {
  EXPECT_EQ(Backoff(1, 0), seconds(1));
  EXPECT_EQ(Backoff(1, 1), milliseconds(500));
  EXPECT_EQ(Backoff(2, 0), seconds(2));
  EXPECT_EQ(Backoff(3, 0.5), seconds(3));
  EXPECT_EQ(Backoff(7, 0), kMaxRetryWait);
  EXPECT_EQ(Backoff(1000, 0), kMaxRetryWait);
}

TEST(Retryable, AnswersAndBreaksInTransit) {
  FetchOutcome reset{false, 0, UrlError{"Get", "http://h/", "Recv failure: reset", false}};
  reset.transient = true;
  FetchOutcome refused =
      FailureOutcome(UrlError{"Get", "http://h/", "connect: connection refused"});
  refused.transient = true;
  FetchOutcome timedOut = FailureOutcome(UrlError{"Get", "http://h/", "timed out", true});
  timedOut.transient = true;
  const struct {
    std::string name;
    FetchOutcome outcome;
    bool hostReached;
    bool retried;
  } cases[] = {
      {"500", ResponseOutcome(500), false, true},
      {"503", ResponseOutcome(503), false, true},
      {"429", ResponseOutcome(429), false, true},
      {"404", ResponseOutcome(404), true, false},
      {"403", ResponseOutcome(403), true, false},
      {"200", ResponseOutcome(200), true, false},
      {"reset", reset, false, true},
      {"time-out", timedOut, false, true},
      {"refused, host never reached", refused, false, false},
      {"refused, host reached before", refused, true, true},
      {"host not found", FailureOutcome(UrlError{"Get", "http://h/", "lookup h: no such host"}),
       true, false},
      {"parse error", FetchOutcome{false, 0, UrlError{"parse", "x", "bad"}}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Retryable(c.outcome, c.hostReached), c.retried) << c.name;
  }
}

// One try of a URL in a script: its answer, or a transfer that broke off.
struct Try {
  std::int64_t status = 200;
  std::string retryAfter{};
  bool refused = false;
};

FetchOutcome OutcomeOf(const Try& t) {
  if (t.refused) {
    FetchOutcome out = FailureOutcome(UrlError{"Get", "u", "connect: connection refused"});
    out.transient = true;
    return out;
  }
  FetchOutcome out = ResponseOutcome(t.status);
  out.retryAfter = t.retryAfter;
  return out;
}

// Answers each URL's tries from its script (the last entry once the script runs out), each
// exchange taking 10 ms, and is the run's clock: time moves only in Wait and SleepUntil.
class ScriptedRunner : public Runner, public RunClock {
 public:
  explicit ScriptedRunner(std::map<std::string, std::vector<Try>> scripts)
      : scripts_(std::move(scripts)) {}

  std::optional<FetchOutcome> Start(std::string url, std::size_t tag, std::size_t, bool,
                                    bool) override {
    std::vector<Try>& script = scripts_.at(url);
    const std::size_t n = tries_[url]++;
    starts[url].push_back(now_ - kStart);
    inFlight_.emplace(
        now_ + kExchange,
        Finished{tag, OutcomeOf(script[std::min<std::size_t>(n, script.size() - 1)]), {}, true});
    return std::nullopt;
  }

  std::vector<Finished> Wait(std::optional<milliseconds> within) override {
    if (inFlight_.empty()) return {};
    const TimePoint next = inFlight_.begin()->first;
    if (within && now_ + *within < next) {
      now_ += *within;
      return {};
    }
    now_ = next;
    std::vector<Finished> done;
    while (!inFlight_.empty() && inFlight_.begin()->first == now_) {
      done.push_back(std::move(inFlight_.begin()->second));
      inFlight_.erase(inFlight_.begin());
    }
    return done;
  }

  std::size_t Active() const override { return inFlight_.size(); }

  TimePoint Now() const override { return now_; }
  std::chrono::system_clock::time_point Calendar() const override {
    return kNoon + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - kStart);
  }
  void SleepUntil(TimePoint until, std::stop_token) override { now_ = std::max(now_, until); }

  // When each try of a URL started, from the start of the run.
  std::map<std::string, std::vector<RunClock::TimePoint::duration>> starts;

 private:
  static constexpr TimePoint kStart = TimePoint(std::chrono::hours(1));
  static constexpr milliseconds kExchange{10};

  std::map<std::string, std::vector<Try>> scripts_;
  std::map<std::string, std::size_t> tries_;
  std::multimap<TimePoint, Finished> inFlight_;
  TimePoint now_ = kStart;
};

struct RunOutput {
  std::map<std::string, Result> results;
  std::vector<std::string> debug;
};

RunOutput RunScripts(ScriptedRunner& runner, const std::vector<std::string>& urls,
                     Run::Limits limits, int retries, seconds timeout) {
  std::vector<const std::string*> jobs;
  for (const std::string& url : urls) jobs.push_back(&url);
  RunOutput output;
  Run::Policy policy;
  policy.retries = retries;
  policy.timeout = timeout;
  policy.jitterSeed = 7;
  policy.debug = [&](std::string_view line) { output.debug.emplace_back(line); };
  Channel<Result> out(urls.size());
  Run(jobs, limits, std::move(policy), runner, runner, {}, out, nullptr).Execute();
  while (auto r = out.TryPop()) output.results[r->URL] = *r;
  return output;
}

milliseconds Millis(RunClock::TimePoint::duration d) {
  return std::chrono::duration_cast<milliseconds>(d);
}

TEST(RunRetries, TriesUntilAPassOrTheTriesOrTheTimeBudgetRunOut) {
  // The debug lines show the URL as every output does, its password hidden.
  const std::string u = "http://me:secret@h/u";
  const std::string shown = "http://me:***@h/u";
  const struct {
    std::string name;
    std::vector<Try> script;
    int retries;
    seconds timeout;
    std::int64_t status;                          // of the Result
    std::vector<std::pair<int, int>> waitRanges;  // ms between a try's end and the next start
  } cases[] = {
      {"fails twice, passes on the third",
       {{503}, {500}, {200}},
       2,
       seconds(10),
       200,
       {{500, 1000}, {1000, 2000}}},
      {"one retry is not enough", {{503}, {500}, {200}}, 1, seconds(10), 500, {{500, 1000}}},
      {"no retries by default", {{503}, {200}}, 0, seconds(10), 503, {}},
      {"a 404 is final", {{404}, {200}}, 3, seconds(10), 404, {}},
      {"Retry-After in seconds", {{429, "3"}, {200}}, 2, seconds(10), 200, {{3000, 3000}}},
      {"Retry-After as a date",
       {{503, "Thu, 31 Dec 2026 12:00:05 GMT"}, {200}},
       2,
       seconds(10),
       200,
       {{4990, 4990}}},
      {"Retry-After capped at a minute",
       {{429, "600"}, {200}},
       1,
       seconds(100),
       200,
       {{60'000, 60'000}}},
      // Tries of 1 s at most, two retries: all within 3 s, so the wait of 2 s fits once.
      {"never past the time budget", {{503, "2"}}, 2, seconds(1), 503, {{2000, 2000}}},
      {"a refused connection of a host never reached is final",
       {{0, "", true}, {200}},
       2,
       seconds(10),
       503,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRunner runner({{u, c.script}});
    const RunOutput output = RunScripts(runner, {u}, {1, 1}, c.retries, c.timeout);
    EXPECT_EQ(output.results.at(u).Status, c.status);
    const std::vector<RunClock::TimePoint::duration>& starts = runner.starts[u];
    ASSERT_EQ(starts.size(), c.waitRanges.size() + 1);
    ASSERT_EQ(output.debug.size(), c.waitRanges.size());
    for (std::size_t i = 0; i < c.waitRanges.size(); ++i) {
      const milliseconds wait = Millis(starts[i + 1] - starts[i]) - milliseconds(10);
      EXPECT_GE(wait.count(), c.waitRanges[i].first) << i;
      EXPECT_LE(wait.count(), c.waitRanges[i].second) << i;
      EXPECT_TRUE(output.debug[i].starts_with(
          fmt::format("::debug:: Retrying {} (try {} of {}) in ", shown, i + 2, c.retries + 1)))
          << output.debug[i];
    }
  }
}

TEST(RunRetries, ARefusedConnectionIsTriedAgainOnceItsHostHasAnswered) {
  ScriptedRunner runner({{"http://h/a", {{200}}}, {"http://h/b", {{0, "", true}, {200}}}});
  const RunOutput output = RunScripts(runner, {"http://h/a", "http://h/b"}, {1, 1}, 1, seconds(10));
  EXPECT_EQ(output.results.at("http://h/b").Status, 200);
  EXPECT_EQ(runner.starts["http://h/b"].size(), 2u);
}

TEST(RunRetries, RetryAfterHoldsItsHostAloneAndNoSlot) {
  // Host "held" answers its first job with 429 and Retry-After: 2; host "plain" answers its
  // first with a 503 without one; host "other" answers at once.
  std::map<std::string, std::vector<Try>> scripts;
  std::vector<std::string> urls;
  for (const std::string host : {"held", "plain", "other"}) {
    for (int i = 0; i < 3; ++i) {
      const std::string url = fmt::format("http://{}/{}", host, i);
      urls.push_back(url);
      scripts[url] = {{200}};
    }
  }
  scripts["http://held/0"] = {{429, "2"}, {200}};
  scripts["http://plain/0"] = {{503}, {200}};
  ScriptedRunner runner(scripts);
  // Two slots and one exchange per host: a held host must not keep a slot from the others.
  const RunOutput output = RunScripts(runner, urls, {2, 1}, 2, seconds(10));
  ASSERT_EQ(output.results.size(), urls.size());
  for (const auto& [url, result] : output.results) EXPECT_TRUE(result.OK) << url;
  // Every job of the held host waits out the 2 s, the retry included.
  EXPECT_EQ(Millis(runner.starts["http://held/0"][1]), milliseconds(2010));
  for (const std::string url : {"http://held/1", "http://held/2"}) {
    EXPECT_GE(Millis(runner.starts[url][0]), milliseconds(2010)) << url;
  }
  // The other hosts' jobs go on meanwhile, a 503 without Retry-After holding none of its host.
  EXPECT_LT(Millis(runner.starts["http://plain/1"][0]), milliseconds(100));
  for (const std::string url : {"http://other/0", "http://other/1", "http://other/2"}) {
    EXPECT_LT(Millis(runner.starts[url][0]), milliseconds(100)) << url;
  }
}

}  // namespace
}  // namespace korvel::web
