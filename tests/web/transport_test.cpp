#include <curl/curl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "support/h2_front.h"
#include "support/temp_dir.h"
#include "web/certs.h"
#include "web/checker.h"
#include "web/http.h"
#include "web/servers.h"

// The engine against servers that misbehave at the connection level.
namespace korvel::web {
namespace {

using std::chrono::seconds;
using testing::Check;
using testing::RawServer;
using testing::ReadHead;
using testing::WriteAll;

std::string PathOf(const std::string& head) {
  const auto start = head.find(' ') + 1;
  return head.substr(start, head.find(' ', start) - start);
}

// Holds every request until `target` requests are in flight at once (or two seconds pass),
// so that the most requests in flight shows the engine's limit.
class Gate {
 public:
  explicit Gate(int target) : target_(target) {}

  void Serve(int fd, std::stop_token stop) {
    while (ReadHead(fd, stop)) {
      Hold();
      if (!WriteAll(fd, testing::kRawOK)) return;
    }
  }

  // Holds one request until it is released.
  void Hold() {
    std::unique_lock lock(mu_);
    const int arrival = ++arrivals_;
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    if (inFlight_ >= target_) released_ = arrivals_;
    changed_.notify_all();
    changed_.wait_for(lock, seconds(2), [&] { return released_ >= arrival; });
    --inFlight_;
  }

  int MaxInFlight() {
    std::lock_guard lock(mu_);
    return maxInFlight_;
  }

 private:
  const int target_;
  std::mutex mu_;
  std::condition_variable changed_;
  int arrivals_ = 0;
  int released_ = 0;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
};

TEST(Transport, SlotsAndConnectionLimitsFollowMaxConcurrency) {
  struct Case {
    std::int64_t maxConcurrency;
    int urls;
    int inFlight;     // the most requests at once
    int connections;  // connections opened in all; -1: at most inFlight
  };
  const std::vector<Case> cases = {
      {2, 12, 2, -1},   // kept connections are reused, two at most to the host
      {0, 16, 8, -1},   // eight slots
      {-3, 16, 8, 16},  // eight slots, and no connection is kept for another request
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxConcurrency);
    Gate gate(c.inFlight);
    RawServer server([&](int fd, std::stop_token stop) { gate.Serve(fd, stop); });
    std::vector<std::string> urls;
    for (int i = 0; i < c.urls; ++i) urls.push_back(server.URL("/p" + std::to_string(i)));
    const auto run = Check(urls, testing::Settings(c.maxConcurrency));
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.results.size(), urls.size());
    for (const auto& r : run.results) EXPECT_EQ(r.Status, 200) << r.ErrMsg;
    EXPECT_EQ(gate.MaxInFlight(), c.inFlight);
    if (c.connections < 0) {
      EXPECT_LE(server.Accepted(), c.inFlight);
    } else {
      EXPECT_EQ(server.Accepted(), c.connections);
    }
  }
}

// Servers that never finish a response; with no time-out at all, the engine must still end
// each exchange once the headers are in (a small announced body is waited for only briefly),
// or give up on the headers.
TEST(Transport, UnfinishedBodiesAreGivenUpAndHeadersAreCapped) {
  const std::string chunk(16 << 10, 'x');
  RawServer server([&](int fd, std::stop_token stop) {
    const auto head = ReadHead(fd, stop);
    if (!head) return;
    const std::string path = PathOf(*head);
    if (path == "/endless-body") {
      if (!WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n")) return;
      while (!stop.stop_requested() && WriteAll(fd, chunk)) {
      }
    } else if (path == "/stalled-body") {
      WriteAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 1000000\r\n\r\npartial");
      testing::WaitClosed(fd, stop);
    } else if (path == "/redirect-stalled") {
      WriteAll(fd, "HTTP/1.1 302 Found\r\nLocation: /endless-body\r\nContent-Length: 99\r\n\r\n");
      testing::WaitClosed(fd, stop);
    } else if (path == "/endless-headers") {
      if (!WriteAll(fd, "HTTP/1.1 200 OK\r\n")) return;
      while (!stop.stop_requested() &&
             WriteAll(fd, "X-Filler: " + chunk.substr(0, 1000) + "\r\n")) {
      }
    } else if (path == "/endless-line") {
      if (!WriteAll(fd, "HTTP/1.1 200 OK\r\nX-Filler: ")) return;
      while (!stop.stop_requested() && WriteAll(fd, chunk)) {
      }
    }
  });
  struct Row {
    std::string path;
    bool ok;
    std::int64_t status;
    std::string errPart;
  };
  const std::vector<Row> rows = {
      {"/endless-body", true, 200, ""},
      {"/stalled-body", false, 404, ""},
      {"/redirect-stalled", true, 200, ""},
      {"/endless-headers", false, 0, "server response headers exceeded 262144 bytes"},
      {"/endless-line", false, 0, "Get \"" + server.URL("/endless-line") + "\": "},
  };
  std::vector<std::string> urls;
  for (const auto& row : rows) urls.push_back(server.URL(row.path));
  const auto run = Check(urls, testing::Settings(4));
  ASSERT_TRUE(run.finished);
  const auto results = testing::ByURL(run.results);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const Result& r = results.at(server.URL(row.path));
    EXPECT_EQ(r.OK, row.ok);
    EXPECT_EQ(r.Status, row.status);
    if (row.errPart.empty()) {
      EXPECT_EQ(r.ErrMsg, "");
    } else {
      EXPECT_THAT(r.ErrMsg, ::testing::HasSubstr(row.errPart));
    }
  }
  // Every connection was given up by the client.
  EXPECT_TRUE(testing::Eventually([&] { return server.Open() == 0; }, seconds(2)));
}

// A small body is read to its end so that its connection serves the next request; a large
// one, one whose end only the close tells, one that stalls, or one on a connection the server
// closes ends the exchange with its headers, and the connection with it. The result is the
// status of the headers either way.
TEST(Transport, SmallBodiesAreReadToKeepTheirConnection) {
  const auto chunked = [](const std::string& body) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += 10000) {
      const std::string piece = body.substr(at, 10000);
      out += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
    }
    return out + "0\r\n\r\n";
  };
  const std::string small(kReadBodyBytes - 1000, 's');
  const std::string large(kReadBodyBytes + 1000, 'l');
  const auto withLength = [](std::string_view head, const std::string& body) {
    return fmt::format("{}\r\nContent-Length: {}\r\n\r\n{}", head, body.size(), body);
  };
  struct Case {
    std::string name;
    std::string response;
    bool stall;       // the server sends the response and waits for the close
    int connections;  // for three requests in a row
  };
  const std::vector<Case> cases = {
      {"small", withLength("HTTP/1.1 404 Not Found", small), false, 1},
      {"small chunked",
       "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(small), false, 1},
      {"large", withLength("HTTP/1.1 404 Not Found", large), false, 3},
      {"large chunked",
       "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(large), false, 3},
      {"until the close", "HTTP/1.1 404 Not Found\r\n\r\n" + small, false, 3},
      {"stalled", "HTTP/1.1 404 Not Found\r\nContent-Length: 5000\r\n\r\npartial", true, 3},
      {"closing", withLength("HTTP/1.1 404 Not Found\r\nConnection: close", small), false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each answer comes a round trip of 30 ms after its request, its body a moment after its
    // headers, with no delay of its own in the server's TCP stack.
    RawServer server([&](int fd, std::stop_token stop) {
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      while (ReadHead(fd, stop)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const std::size_t split = std::min<std::size_t>(c.response.size(), 1000);
        if (!WriteAll(fd, c.response.substr(0, split))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        if (!WriteAll(fd, c.response.substr(split))) return;
        if (c.stall) testing::WaitClosed(fd, stop);
      }
    });
    const std::vector<std::string> urls = {server.URL("/a"), server.URL("/b"), server.URL("/c")};
    const auto run = Check(urls, testing::Settings(1, seconds(5)));
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.results.size(), urls.size());
    for (const Result& r : run.results) {
      EXPECT_EQ(r.Status, 404) << r.ErrMsg;
      EXPECT_EQ(r.ErrMsg, "");
    }
    EXPECT_EQ(server.Accepted(), c.connections);
  }
}

// A 304 that carries a body anyway must not leave it to be read as the next response.
TEST(Transport, BodyOfA304IsNotTakenForTheNextResponse) {
  RawServer server([](int fd, std::stop_token stop) {
    while (const auto head = ReadHead(fd, stop)) {
      const bool notModified = PathOf(*head) == "/not-modified";
      if (!WriteAll(fd, notModified ? "HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\nbody"
                                    : testing::kRawOK)) {
        return;
      }
    }
  });
  const auto run = Check({server.URL("/not-modified"), server.URL("/next")}, testing::Settings(1));
  ASSERT_EQ(run.results.size(), 2u);
  EXPECT_EQ(run.results[0].Status, 304);
  EXPECT_EQ(run.results[1].Status, 200) << run.results[1].ErrMsg;
  EXPECT_EQ(server.Accepted(), 2);
}

// Over HTTP/2 a host's requests are streams of one connection, as many at once as the
// concurrency allows, and a large body that is not read resets its stream alone.
TEST(Transport, Http2StreamsShareOneConnectionAndAnUnreadBodyResetsOnlyItsStream) {
  constexpr int kConcurrency = 4;
  Gate gate(kConcurrency);
  const std::string large(kReadBodyBytes * 4, 'x');
  // Each answer waits until the concurrency's worth of requests is in flight (or two seconds
  // pass), then sends a body far beyond what is read.
  const auto held = [&](const httplib::Request&, httplib::Response& res) {
    gate.Hold();
    res.set_content(large, "text/plain");
  };
  testing::HttpServer server({{"GET", "/p.*", held}});
  const korvel::testing::TempDir dir;
  const testing::LocalPKI pki(dir.Path());
  const korvel::testing::H2Front front(server.Port(), pki.valid, dir.Path());
  std::vector<std::string> urls;
  for (int i = 0; i < 3 * kConcurrency; ++i) urls.push_back(front.URL("/p" + std::to_string(i)));
  Config cfg = testing::Settings(kConcurrency, seconds(10));
  cfg.Http2 = true;
  cfg.Trust = TrustConfig{pki.caFile, ""};
  const auto run = Check(urls, cfg);
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.results.size(), urls.size());
  for (const Result& r : run.results) EXPECT_EQ(r.Status, 200) << r.ErrMsg;
  EXPECT_EQ(front.Accepted(), 1);
  EXPECT_EQ(gate.MaxInFlight(), kConcurrency);
}

TEST(Transport, CancellingAbortsExchangesInFlightAtOnce) {
  for (const std::int64_t loops : {1, 3}) {
    SCOPED_TRACE(loops);
    RawServer server([](int fd, std::stop_token stop) {
      if (ReadHead(fd, stop)) testing::WaitClosed(fd, stop);
    });
    std::vector<std::string> urls;
    for (int i = 0; i < 6; ++i) urls.push_back(server.URL("/hang" + std::to_string(i)));
    Channel<Result> out(256);
    Channel<Stats> stats(16);
    std::stop_source stop;
    Config cfg = testing::Settings(4);
    cfg.Loops = loops;
    std::jthread engine([&] { CheckURLs(stop.get_token(), urls, out, &stats, cfg); });
    ASSERT_TRUE(testing::Eventually([&] { return server.Accepted() == 4; }));
    const auto start = std::chrono::steady_clock::now();
    stop.request_stop();
    engine.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(1));
    EXPECT_TRUE(out.Closed());
    EXPECT_EQ(out.Size(), 0u);
    EXPECT_EQ(stats.Size(), 0u);
    EXPECT_TRUE(testing::Eventually([&] { return server.Open() == 0; }, seconds(1)));
    EXPECT_EQ(server.Accepted(), 4);
  }
}

// On several loop threads every URL is still asked once and counted once, and each host's
// connections are reused by the loop that holds them.
TEST(Transport, SeveralLoopsAskEachURLOnceAndReuseEachHostsConnections) {
  constexpr int kHosts = 6;
  constexpr int kPerHost = 30;
  constexpr std::int64_t kSlots = 12;
  std::mutex mu;
  int requests = 0;
  std::vector<std::unique_ptr<RawServer>> servers;
  std::vector<std::string> urls;
  for (int h = 0; h < kHosts; ++h) {
    servers.push_back(std::make_unique<RawServer>([&](int fd, std::stop_token stop) {
      while (ReadHead(fd, stop)) {
        {
          std::lock_guard lock(mu);
          ++requests;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!WriteAll(fd, testing::kRawOK)) return;
      }
    }));
    for (int i = 0; i < kPerHost; ++i)
      urls.push_back(servers.back()->URL("/p" + std::to_string(i)));
  }
  std::sort(urls.begin(), urls.end());
  Config cfg = testing::Settings(kSlots);
  cfg.Loops = 3;
  const auto run = Check(urls, cfg);
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.results.size(), urls.size());
  const auto byURL = testing::ByURL(run.results);
  EXPECT_EQ(byURL.size(), urls.size());
  for (const auto& r : run.results) EXPECT_EQ(r.Status, 200) << r.ErrMsg;
  ASSERT_FALSE(run.stats.empty());
  EXPECT_EQ(run.stats.back().Pending + run.stats.back().Processed,
            static_cast<std::int64_t>(urls.size()));
  int connections = 0;
  for (const auto& server : servers) connections += server->Accepted();
  EXPECT_LE(connections, kHosts + kSlots);
  std::lock_guard lock(mu);
  EXPECT_EQ(requests, kHosts * kPerHost);
}

// A sorted list sends the first slots to different hosts and keeps reusing their connections,
// instead of sending every slot to one host at a time, each on a connection of its own; further
// connections go to the hosts with the most work left, so that no more connections are opened
// than one per host plus one per slot.
TEST(Transport, SlotsSpreadOverHostsAndReuseTheirConnections) {
  const std::vector<int> perHost = {16, 8, 4, 2};
  const auto hosts = static_cast<int>(perHost.size());
  constexpr std::int64_t kSlots = 4;
  std::mutex mu;
  std::vector<int> arrivals;  // the host of each request, in the order they came in
  std::vector<std::unique_ptr<RawServer>> servers;
  std::vector<std::string> urls;
  for (int h = 0; h < hosts; ++h) {
    servers.push_back(std::make_unique<RawServer>([&, h](int fd, std::stop_token stop) {
      while (ReadHead(fd, stop)) {
        {
          std::lock_guard lock(mu);
          arrivals.push_back(h);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        if (!WriteAll(fd, testing::kRawOK)) return;
      }
    }));
    for (int i = 0; i < perHost[static_cast<std::size_t>(h)]; ++i) {
      urls.push_back(servers.back()->URL("/p" + std::to_string(100 + i)));
    }
  }
  std::sort(urls.begin(), urls.end());
  const auto run = Check(urls, testing::Settings(kSlots));
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.results.size(), urls.size());
  for (const auto& r : run.results) EXPECT_EQ(r.Status, 200) << r.ErrMsg;
  std::lock_guard lock(mu);
  ASSERT_EQ(arrivals.size(), urls.size());
  // Every host had its first request before any host had its third.
  std::map<int, int> seen;
  std::set<int> started;
  for (const int h : arrivals) {
    if (++seen[h] == 3) break;
    started.insert(h);
  }
  EXPECT_EQ(started.size(), perHost.size());
  int connections = 0;
  for (const auto& server : servers) connections += server->Accepted();
  EXPECT_LE(connections, hosts + kSlots);
}

// Each host name is looked up once per run, however many connections go to it.
TEST(Transport, OneNameLookupPerHostAndPort) {
  RawServer a([](int fd, std::stop_token stop) {
    if (ReadHead(fd, stop)) WriteAll(fd, testing::kRawOK);
  });
  RawServer b([](int fd, std::stop_token stop) {
    if (ReadHead(fd, stop)) WriteAll(fd, testing::kRawOK);
  });
  std::mutex mu;
  std::map<std::string, int> lookups;
  ClientHooks hooks;
  hooks.onLookup = [&](std::string_view host) {
    std::lock_guard lock(mu);
    ++lookups[std::string(host)];
  };
  std::vector<std::string> urls;
  for (const RawServer* server : {&a, &b}) {
    for (int i = 0; i < 6; ++i) {
      const std::string path = "/p" + std::to_string(i);
      urls.push_back(server->URL(path));
      urls.push_back("http://localhost:" + std::to_string(server->Port()) + path);
    }
  }
  // Every request on a connection of its own.
  Config cfg = testing::Settings(-1);
  cfg.Hooks = &hooks;
  const auto run = Check(urls, cfg);
  ASSERT_EQ(run.results.size(), urls.size());
  for (const auto& r : run.results) EXPECT_EQ(r.Status, 200) << r.URL << " " << r.ErrMsg;
  EXPECT_EQ(a.Accepted() + b.Accepted(), static_cast<int>(urls.size()));
  // One lookup per host and port.
  EXPECT_EQ(lookups, (std::map<std::string, int>{{"127.0.0.1", 2}, {"localhost", 2}}));
}

// Slots are capped to the descriptors the process has left, and a transfer that fails for
// want of a descriptor is tried again once one comes free: it is never reported as a broken
// link, unless nothing of the run can give one back for a while.
TEST(Transport, ALocalShortageIsRetriedNotReported) {
  struct Case {
    int refused;  // sockets that fail as if no descriptor were left
    bool delivered;
  };
  for (const Case c : {Case{6, true}, Case{1 << 30, false}}) {
    SCOPED_TRACE(c.refused);
    testing::HttpServer server(testing::OutcomeRoutes());
    std::atomic<int> refusals = 0;
    ClientHooks hooks;
    hooks.refuseSocket = [&] { return refusals++ < c.refused; };
    Config cfg = testing::Settings(4);
    cfg.Hooks = &hooks;
    std::vector<std::string> urls;
    for (int i = 0; i < 8; ++i) urls.push_back(server.URL("/status/2" + std::to_string(10 + i)));
    const auto run = Check(urls, cfg);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.results.size(), urls.size());
    for (const Result& r : run.results) {
      SCOPED_TRACE(r.URL);
      if (c.delivered) {
        EXPECT_TRUE(r.OK) << r.ErrMsg;
        EXPECT_EQ(server.Count(r.URL.substr(r.URL.find("/status"))), 1);
      } else {
        EXPECT_FALSE(r.OK);
        EXPECT_EQ(r.Status, 0);
      }
    }
  }
}

TEST(Transport, SlotsFitTheDescriptorsLeft) {
  struct Case {
    std::int64_t maxConcurrency, freeDescriptors, slots;
  };
  for (const Case c : {Case{0, 0, 8}, Case{-3, 0, 8}, Case{64, 0, 64}, Case{2000, 1008, 248},
                       Case{100, 1008, 100}, Case{50, 10, 1}}) {
    Config cfg = testing::Settings(c.maxConcurrency);
    cfg.FreeDescriptors = c.freeDescriptors;
    EXPECT_EQ(Slots(cfg), c.slots) << c.maxConcurrency << " with " << c.freeDescriptors;
  }
}

// Once the multi handle fails, every exchange on it ends with an error and the jobs after it
// fail at once: the run ends instead of spinning.
TEST(Transport, AFailingMultiHandleEndsEveryExchangeWithAnError) {
  RawServer server([](int fd, std::stop_token stop) {
    if (ReadHead(fd, stop)) testing::WaitClosed(fd, stop);
  });
  std::atomic<int> calls = 0;
  ClientHooks hooks;
  hooks.multiCode = [&](int code) {
    ++calls;
    return server.Accepted() >= 3 ? static_cast<int>(CURLM_INTERNAL_ERROR) : code;
  };
  Config cfg = testing::Settings(3);
  cfg.Hooks = &hooks;
  std::vector<std::string> urls;
  for (int i = 0; i < 5; ++i) urls.push_back(server.URL("/hang" + std::to_string(i)));
  const auto run = Check(urls, cfg, seconds(5));
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.results.size(), urls.size());
  for (const Result& r : run.results) {
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.ErrMsg, "Get \"" + r.URL + "\": HTTP client failed: Internal error");
  }
  EXPECT_EQ(server.Accepted(), 3);
  EXPECT_LT(calls, 100);
}

}  // namespace
}  // namespace korvel::web
