#include "web/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// The run over a fake runner: no sockets, a clock that moves from one finished exchange to the
// next, and hosts whose connections are kept or closed after each response.
namespace korvel::web {
namespace {

using std::chrono::microseconds;

// Exchanges take their host's round trip on a connection kept from before, and three (connect,
// TLS, request) on a new one. A host named "head" closes every connection after one response.
// At every Wait it checks that no slot idles while a job could start.
class FakeRunner : public Runner {
 public:
  FakeRunner(const std::vector<const std::string*>& jobs, Run::Limits limits)
      : jobs_(jobs), limits_(limits) {}

  std::optional<FetchOutcome> Start(std::string url, std::size_t tag, std::size_t, bool more,
                                    bool readPage) override {
    EXPECT_FALSE(readPage) << "pages are asked for only when fragments are checked";
    EXPECT_EQ(url, *jobs_[tag]);
    EXPECT_TRUE(started_.insert(tag).second) << "started twice: " << url;
    // The run says whether a kept connection could serve another job of the host.
    bool waiting = false;
    for (std::size_t job = 0; job < jobs_.size(); ++job) {
      waiting = waiting || (!started_.contains(job) && HostName(*jobs_[job]) == HostName(url));
    }
    EXPECT_EQ(more, waiting) << url;
    Host& host = hosts[HostName(url)];
    EXPECT_LT(host.inFlight, limits_.perHost) << url;
    ++host.inFlight;
    maxInFlight[HostName(url)] = std::max(maxInFlight[HostName(url)], host.inFlight);
    std::int64_t trips = 1;
    if (host.idle > 0) {
      --host.idle;
    } else {
      ++host.connections;
      trips = 3;
    }
    ++host.requests;
    inFlight_.emplace(now + trips * RoundTrip(url).count(), tag);
    return std::nullopt;
  }

  std::vector<Finished> Wait(std::optional<std::chrono::milliseconds>) override {
    if (inFlight_.empty()) return {};
    CheckNoSlotIdles();
    now = inFlight_.begin()->first;
    std::vector<Finished> done;
    while (!inFlight_.empty() && inFlight_.begin()->first == now) {
      const std::size_t tag = inFlight_.begin()->second;
      inFlight_.erase(inFlight_.begin());
      const std::string name = HostName(*jobs_[tag]);
      Host& host = hosts[name];
      --host.inFlight;
      const bool kept = name != "head";
      if (kept) ++host.idle;
      done.push_back(
          Finished{tag, FetchOutcome{true, 200, std::nullopt}, RoundTrip(*jobs_[tag]), kept});
    }
    return done;
  }

  std::size_t Active() const override { return inFlight_.size(); }

  struct Host {
    std::size_t inFlight = 0;
    int idle = 0;
    int connections = 0;
    int requests = 0;
  };
  std::map<std::string, Host> hosts;
  std::map<std::string, std::size_t> maxInFlight;
  std::int64_t now = 0;
  int idleChecks = 0;

 private:
  static std::string HostName(const std::string& url) {
    const auto start = url.find("://") + 3;
    return url.substr(start, url.find('/', start) - start);
  }
  // Hosts "h<n>" answer in n+1 units, the head host in 2.
  static microseconds RoundTrip(const std::string& url) {
    const std::string name = HostName(url);
    return microseconds(name == "head" ? 2 : 1 + std::stoi(name.substr(1)));
  }

  // A slot may only be free when every job not started belongs to a host at its limit.
  void CheckNoSlotIdles() {
    if (inFlight_.size() == limits_.slots) return;
    ++idleChecks;
    for (std::size_t job = 0; job < jobs_.size(); ++job) {
      if (started_.contains(job)) continue;
      EXPECT_EQ(hosts[HostName(*jobs_[job])].inFlight, limits_.perHost)
          << "a slot idles at " << now << " while " << *jobs_[job] << " could start";
    }
  }

  const std::vector<const std::string*>& jobs_;
  Run::Limits limits_;
  std::set<std::size_t> started_;
  std::multimap<std::int64_t, std::size_t> inFlight_;  // (end, tag)
};

TEST(Run, NoSlotIdlesWhileAJobCanStartThroughAHeadHostThatClosesEveryConnection) {
  // The head host holds most of the URLs, in one block as a sorted list gives them.
  std::vector<std::string> urls;
  for (int i = 0; i < 12; ++i)
    urls.push_back("http://h" + std::to_string(i % 6) + "/a" + std::to_string(i));
  for (int i = 0; i < 60; ++i) urls.push_back("http://head/p" + std::to_string(i));
  for (int i = 0; i < 6; ++i) urls.push_back("http://h" + std::to_string(i) + "/z");
  std::vector<const std::string*> jobs;
  for (const std::string& url : urls) jobs.push_back(&url);

  for (const web::Run::Limits limits : {web::Run::Limits{8, 8}, web::Run::Limits{8, 3}}) {
    SCOPED_TRACE(limits.perHost);
    FakeRunner runner(jobs, limits);
    Channel<Result> out(urls.size());
    SystemClock clock;
    web::Run(jobs, limits, {}, runner, clock, {}, out, nullptr).Execute();
    ASSERT_EQ(out.Size(), urls.size());
    std::set<std::string> delivered;
    while (auto r = out.TryPop()) {
      EXPECT_TRUE(r->OK);
      EXPECT_TRUE(delivered.insert(r->URL).second);
    }
    EXPECT_EQ(delivered.size(), urls.size());
    // The head host is served on as many connections at once as its limit allows, one per
    // request, instead of one connection at a time.
    EXPECT_EQ(runner.maxInFlight["head"], limits.perHost);
    EXPECT_EQ(runner.hosts["head"].connections, 60);
    // Hosts that keep their connections reuse them.
    for (int h = 0; h < 6; ++h) {
      const auto& host = runner.hosts["h" + std::to_string(h)];
      EXPECT_EQ(host.requests, 3);
      EXPECT_LT(host.connections, host.requests);
    }
  }
}

}  // namespace
}  // namespace korvel::web
