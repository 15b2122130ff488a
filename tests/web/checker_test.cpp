/*
 * Runs the URL checker against servers on the loopback address and compares what it delivers with
 * what the servers saw. The table tests put their expectations in rows, hand the URLs to Check,
 * and read back the results, the statistics snapshots and whether the run finished. Results are
 * looked up by URL where several checks run at once, because their order is then not fixed. The
 * tests of queue behaviour call CheckURLs directly on channels of a chosen size, so that a full,
 * closed or cancelled queue can be observed.
 */
#include "web/checker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "support/h2_front.h"
#include "support/temp_dir.h"
#include "web/certs.h"
#include "web/http.h"
#include "web/servers.h"

namespace korvel::web {
namespace {

using std::chrono::seconds;
using testing::Check;
using testing::HttpServer;
using ::testing::StartsWith;

Config ConfigWith(std::int64_t concurrency, std::chrono::nanoseconds timeout = seconds(0)) {
  return testing::Settings(concurrency, timeout);
}

// Keeps the order of delivery and any duplicates, so a caller can compare it with the input list
// or, when several slots are in use, as an unordered collection.
std::vector<std::string> UrlsOf(const std::vector<Result>& results) {
  std::vector<std::string> urls;
  for (const auto& r : results) urls.push_back(r.URL);
  return urls;
}

// How the outcome tables reach their server: HTTP/1.1 as always, with HTTP/2 offered (which
// plain HTTP and a host that declines leave on HTTP/1.1), or through a front that speaks
// HTTP/2 alone.
enum class Wire { kHttp11, kHttp2Offered, kHttp2 };

// The name becomes the last part of the test's name, so GoogleTest needs it to be unique and made
// of letters and digits only.
struct WireCase {
  Wire wire;
  const char* name;
};

class OutcomeTable : public ::testing::TestWithParam<WireCase> {};

INSTANTIATE_TEST_SUITE_P(CheckURLs, OutcomeTable,
                         ::testing::Values(WireCase{Wire::kHttp11, "Http11"},
                                           WireCase{Wire::kHttp2Offered, "Http2Offered"},
                                           WireCase{Wire::kHttp2, "Http2"}),
                         [](const auto& param) { return std::string(param.param.name); });

// The outcome table's server, and the front before it when the wire is HTTP/2.
struct OutcomeServer {
  // The front is given the server's port and a certificate from pki, so both must exist before it
  // is built. On the other two wires pki and front stay empty, and the rest of the struct takes
  // that as the sign for plain HTTP.
  explicit OutcomeServer(Wire wire) : server(testing::OutcomeRoutes()) {
    if (wire == Wire::kHttp2) {
      pki.emplace(dir.Path());
      front.emplace(server.Port(), pki->valid, dir.Path());
    }
  }
  // With a front, the URL leads to the front, which passes the request on. The server behind it
  // still counts and records requests by path, so the checks on it read the same on each wire.
  std::string URL(std::string_view path) const {
    return front ? front->URL(path) : server.URL(path);
  }
  // Trust is set only when there is a pki, since the front's certificate comes from the local
  // authority, which the client must be told to accept.
  Config Settings(Wire wire, std::int64_t concurrency, std::chrono::nanoseconds timeout) const {
    Config cfg = ConfigWith(concurrency, timeout);
    cfg.Http2 = wire != Wire::kHttp11;
    if (pki) cfg.Trust = TrustConfig{pki->caFile, ""};
    return cfg;
  }

  // Members are destroyed in reverse order: the front goes before the server it forwards to, and
  // the directory with the PEM files goes last. Moving a declaration changes that order, and also
  // the order of construction that the constructor relies on.
  const korvel::testing::TempDir dir;
  HttpServer server;
  std::optional<testing::LocalPKI> pki;
  std::optional<korvel::testing::H2Front> front;
};

// All rows go through a single run with eight slots and a time-out of one second, so slow, failing
// and redirected checks overlap and must not disturb each other.
TEST_P(OutcomeTable, EveryOutcome) {
  const Wire wire = GetParam().wire;
  const OutcomeServer server(wire);
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::RefusedPort()) + "/";
  // The port is one where a server listens, so the expected error can only come from the scheme
  // and not from a failed connection.
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(server.server.Port()) + "/file";
  // The verdict and the status are separate: 401 passes and keeps its status, and a time-out
  // passes as 408, while a refused connection fails as 503. Status 0 marks a failure that has no
  // status to report.
  struct Row {
    std::string url;
    bool ok;
    std::int64_t status;
    std::string errMsg;  // exact, or a prefix when it ends in "*"
  };
  // Each hop redirects to the next lower number. /hops/9 needs the requests 9 down to 0, ten in
  // all, and passes; /hops/10 would need an eleventh for /hops/0 and stops there, and /hops/11
  // stops at /hops/1. Names under .invalid are reserved never to resolve, which makes the DNS rows
  // independent of the network.
  std::vector<Row> rows = {
      {server.URL("/status/200"), true, 200, ""},
      {server.URL("/status/399"), true, 399, ""},
      {server.URL("/status/304"), true, 304, ""},
      {server.URL("/status/302"), true, 302, ""},  // a redirect without Location is kept
      {server.URL("/status/400"), false, 400, ""},
      {server.URL("/status/401"), true, 401, ""},
      {server.URL("/status/403"), true, 403, ""},
      {server.URL("/status/404"), false, 404, ""},
      {server.URL("/status/405"), false, 405, ""},
      {server.URL("/status/408"), true, 408, ""},
      {server.URL("/status/429"), true, 429, ""},
      {server.URL("/status/500"), false, 500, ""},
      {server.URL("/redirect-404"), false, 404, ""},
      {server.URL("/hops/9"), true, 200, ""},  // ten requests in all
      // The refused redirect, sent as a relative Location, is named as an absolute URL.
      {server.URL("/hops/10"), false, 0,
       "Get \"" + server.URL("/hops/0") + "\": stopped after 10 redirects"},
      {server.URL("/hops/11"), false, 0,
       "Get \"" + server.URL("/hops/1") + "\": stopped after 10 redirects"},
      {server.URL("/slow"), true, 408, ""},
      {refused, false, 503, "connection refused"},
      {"http://127.0.0.1:99999/x", false, 0, "parse \"http://127.0.0.1:99999/x\": *"},
      {"http://[::1/x", false, 0, "parse \"http://[::1/x\": *"},
      {ftp, false, 0, "Get \"" + ftp + "\": unsupported protocol scheme \"ftp\""},
      {"http://nowhere.invalid/page", false, 404, "host not found"},
      {"https://Deep.Sub.INVALID./", false, 404, "host not found"},
  };
  std::vector<std::string> urls;
  for (const auto& row : rows) urls.push_back(row.url);

  const auto run = Check(urls, server.Settings(wire, 8, seconds(1)));
  ASSERT_TRUE(run.finished);
  // The count is compared before the results are arranged by URL, since a URL delivered twice
  // would no longer show afterwards.
  ASSERT_EQ(run.results.size(), rows.size());
  const auto results = testing::ByURL(run.results);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    ASSERT_TRUE(results.contains(row.url));
    const Result& r = results.at(row.url);
    EXPECT_EQ(r.OK, row.ok);
    EXPECT_EQ(r.Status, row.status);
    if (row.errMsg.ends_with('*')) {
      EXPECT_THAT(r.ErrMsg, StartsWith(row.errMsg.substr(0, row.errMsg.size() - 1)));
      // The row's text still includes the star, so the message must run at least two characters
      // past the prefix. A message that stops right after the prefix, with no cause, fails here.
      EXPECT_GT(r.ErrMsg.size(), row.errMsg.size());
    } else {
      EXPECT_EQ(r.ErrMsg, row.errMsg);
    }
    // The error and its text are present together or absent together. A plain 404 has neither: it
    // fails by its status alone.
    EXPECT_EQ(r.Err.has_value(), !r.ErrMsg.empty());
    if (r.Err) {
      EXPECT_EQ(r.Err->Text(), r.ErrMsg);
    }
    EXPECT_EQ(r.Method, "GET");
    EXPECT_EQ(r.Depth, 0);
    EXPECT_FALSE(r.CacheHit);
    EXPECT_EQ(r.ContentType, "");
  }
  // The failures keep the HTTP layer's parts for the JSON form.
  const Result& parse = results.at("http://127.0.0.1:99999/x");
  EXPECT_EQ(parse.Err->op, "parse");
  EXPECT_EQ(parse.Err->url, "http://127.0.0.1:99999/x");
  EXPECT_TRUE(results.at(refused).Err->IsClassification());
  // The error names the redirect that was refused, not the URL the check began with.
  EXPECT_EQ(results.at(server.URL("/hops/10")).Err->url, server.URL("/hops/0"));
  // One GET each: no second attempt with another method, no retry.
  EXPECT_EQ(server.server.Count("/status/405"), 1);
  EXPECT_EQ(server.server.Count("/status/500"), 1);
  // reached by /hops/9 only; /hops/10 stops before it
  EXPECT_EQ(server.server.Count("/hops/0"), 1);
  // Over HTTP/2 every request is a stream of one connection, however the others end.
  if (server.front) {
    EXPECT_EQ(server.front->Accepted(), 1);
  }
  // HTTP/1.1 stays HTTP/1.1, with the flag or without.
  for (const auto& seen : server.server.Seen()) EXPECT_EQ(seen.version, "HTTP/1.1");
}

// Verification is always on; the trust settings only choose which authorities count. The
// servers here speak HTTP/1.1 alone: with HTTP/2 offered, they decline it.
class HttpsOutcomeTable : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(CheckURLs, HttpsOutcomeTable, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Http2Offered" : "Http11"; });

// The five servers answer alike and differ only in their certificates, so a difference in outcome
// comes from the certificate or from the trust settings.
TEST_P(HttpsOutcomeTable, EveryTrustOutcome) {
  const korvel::testing::TempDir dir;
  const testing::LocalPKI pki(dir.Path());
  const HttpServer valid(testing::OkEverywhere(), pki.valid);
  const HttpServer expired(testing::OkEverywhere(), pki.expired);
  const HttpServer wrongName(testing::OkEverywhere(), pki.wrongName);
  const HttpServer selfSigned(testing::OkEverywhere(), pki.selfSigned);
  const HttpServer chained(testing::OkEverywhere(), pki.viaIntermediate);
  const TrustConfig byFile{pki.caFile, ""};
  const TrustConfig byDir{"", pki.caDir};
  const std::string missing = (dir.Path() / "missing.pem").string();
  struct Row {
    std::string url;
    TrustConfig trust;
    std::int64_t status;
    std::string cause;  // "" for a pass
  };
  // The chained server passes although only the authority itself is trusted, because it sends the
  // intermediate certificate along with its own. The row with a default TrustConfig uses the same
  // valid server and fails, since nothing there names the local authority.
  const std::vector<Row> rows = {
      {valid.URL("/"), byFile, 200, ""},
      {chained.URL("/a"), byFile, 200, ""},
      {valid.URL("/b"), byDir, 200, ""},
      {valid.URL("/c"), TrustConfig{}, 0,
       "SSL certificate problem: unable to get local issuer certificate"},
      {expired.URL("/"), byFile, 0, "SSL certificate problem: certificate has expired"},
      {wrongName.URL("/"), byFile, 0,
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {selfSigned.URL("/"), byFile, 0, "SSL certificate problem: self-signed certificate"},
      {valid.URL("/d"), TrustConfig{missing, ""}, 0, "error setting certificate file: " + missing},
  };
  // The run's one trust store serves every loop thread.
  for (const std::int64_t loops : {1, 2}) {
    // Trust belongs to the Config of a run and not to a URL, so each row needs a run of its own:
    // eight rows with one and with two loops make sixteen runs for each HTTP/2 setting.
    for (const Row& row : rows) {
      SCOPED_TRACE(row.url + " trusting " + row.trust.caFile + row.trust.caDir);
      Config cfg = ConfigWith(2, seconds(10));
      cfg.Trust = row.trust;
      cfg.Loops = loops;
      cfg.Http2 = GetParam();
      const auto run = Check({row.url}, cfg);
      ASSERT_EQ(run.results.size(), 1u);
      const Result& r = run.results[0];
      EXPECT_EQ(r.OK, row.cause.empty());
      EXPECT_EQ(r.Status, row.status);
      EXPECT_EQ(r.ErrMsg, row.cause.empty() ? "" : "Get \"" + row.url + "\": " + row.cause);
    }
  }
}

// The redirect makes two requests out of one check, so the headers are verified on the first
// request and on the one that follows the Location.
TEST(CheckURLs, FixedHeadersOnEveryRequestOverHTTP11) {
  HttpServer server(testing::OutcomeRoutes());
  const auto run = Check({server.URL("/headers-redirect")}, ConfigWith(1));
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_EQ(run.results[0].Status, 200);
  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& req : seen) {
    SCOPED_TRACE(req.path);
    EXPECT_EQ(req.version, "HTTP/1.1");
    std::vector<std::string> names;
    for (const auto& [name, value] : req.headers) names.push_back(name);
    // The match is exact: a header added by the HTTP library, such as Accept-Encoding, or a
    // Referer after the redirect, would fail it.
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("Host", "User-Agent", "Accept"));
    EXPECT_EQ(req.headers.find("User-Agent")->second, kUserAgent);
    // The comparison above holds for whatever text the constant has; the length catches an edit
    // that makes it longer or shorter.
    EXPECT_EQ(kUserAgent.size(), 97u);
    EXPECT_EQ(req.headers.find("Accept")->second, "*/*");
  }
}

// Seven entries shrink to three checks: empty strings are skipped, and the rest are compared as
// plain text, so a different case or a trailing slash makes a different URL.
TEST(CheckURLs, EachDistinctTextOnceAndStatsAddUp) {
  HttpServer server(testing::OutcomeRoutes());
  const std::string a = server.URL("/status/200");
  const std::string upper = server.URL("/STATUS/200");
  const std::string slash = a + "/";
  const auto run = Check({a, "", a, upper, a, slash, ""}, ConfigWith(4));
  ASSERT_TRUE(run.finished);
  EXPECT_THAT(UrlsOf(run.results), ::testing::UnorderedElementsAre(a, upper, slash));
  EXPECT_EQ(server.Count("/status/200"), 1);
  EXPECT_EQ(server.Count("/STATUS/200"), 1);
  EXPECT_EQ(server.Count("/status/200/"), 1);
  ASSERT_EQ(run.stats.size(), 3u);
  // One snapshot follows each result, and together the two numbers make three: 1 and 2, then 2 and
  // 1, then 3 and 0. They arrive in that order even with four slots.
  for (std::int64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(run.stats[static_cast<std::size_t>(i)].Processed, i + 1);
    EXPECT_EQ(run.stats[static_cast<std::size_t>(i)].Pending, 2 - i);
  }
}

// A reader that waits for the results channel to close would hang if an empty list, or one of
// empty strings only, returned without closing it. The default stop token passed here can never
// ask for a stop.
TEST(CheckURLs, NothingToCheckClosesTheQueueWithoutResultsOrStats) {
  for (const auto& urls : {std::vector<std::string>{}, std::vector<std::string>{"", ""}}) {
    Channel<Result> out(4);
    Channel<Stats> stats(4);
    CheckURLs({}, urls, out, &stats, ConfigWith(2));
    EXPECT_TRUE(out.Closed());
    EXPECT_EQ(out.Size(), 0u);
    EXPECT_EQ(stats.Size(), 0u);
  }
}

// The list mixes URLs that fail without any request, such as the one that does not parse, with
// ones that need one or several. Reporting the quick failures as soon as they are known would
// break the order.
TEST(CheckURLs, OneSlotDeliversInListOrder) {
  HttpServer server(testing::OutcomeRoutes());
  const std::vector<std::string> urls = {
      server.URL("/status/500"), server.URL("/redirect-404"), "http://[::1/bad",
      server.URL("/status/200"), server.URL("/hops/3"),       "http://x.invalid/",
      server.URL("/status/404"), server.URL("/status/201"),
  };
  const auto run = Check(urls, ConfigWith(1));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(UrlsOf(run.results), urls);
}

// URLs that differ only in their fragment are one resource: one request, and each URL gets
// the outcome under its own name, in list order with one slot.
TEST(CheckURLs, OneRequestPerResourceAndAResultPerFragment) {
  for (const std::int64_t slots : {1, 4}) {
    SCOPED_TRACE(slots);
    HttpServer server(testing::OutcomeRoutes());
    const std::string page = server.URL("/status/200");
    const std::string gone = server.URL("/status/404");
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/f";
    // Eight URLs name three resources: four are the page, two the missing page and two the ftp
    // address. An empty fragment, as in the one that ends in a bare #, counts as the same resource
    // too.
    const std::vector<std::string> urls = {page + "#a", gone,       page + "#b", ftp + "#x",
                                           page + "#c", gone + "#", ftp + "#y",  page};
    const auto run = Check(urls, ConfigWith(slots));
    ASSERT_TRUE(run.finished);
    if (slots == 1) {
      EXPECT_EQ(UrlsOf(run.results), urls);
    }
    EXPECT_THAT(UrlsOf(run.results), ::testing::UnorderedElementsAreArray(urls));
    EXPECT_EQ(server.Count("/status/200"), 1);
    EXPECT_EQ(server.Count("/status/404"), 1);
    for (const auto& seen : server.Seen()) EXPECT_FALSE(seen.path.contains('#'));
    for (const Result& r : run.results) {
      SCOPED_TRACE(r.URL);
      if (r.URL.starts_with("ftp:")) {
        // The shared outcome is rewritten for each URL, so both the text and the error's url carry
        // that URL's own fragment.
        EXPECT_EQ(r.ErrMsg, "Get \"" + r.URL + "\": unsupported protocol scheme \"ftp\"");
        EXPECT_EQ(r.Err->url, r.URL);
      } else {
        EXPECT_EQ(r.Status, r.URL.starts_with(gone) ? 404 : 200);
        EXPECT_EQ(r.ErrMsg, "");
      }
    }
    // Statistics count URLs, not requests: eight snapshots here, although the server answered only
    // two requests.
    ASSERT_EQ(run.stats.size(), urls.size());
    EXPECT_EQ(run.stats.back().Pending, 0);
  }
}

// The largest nanosecond count is about 292 years. Added to the clock's present time it would
// overflow, and a deadline that wrapped round would lie in the past and end the request at once.
TEST(CheckURLs, TimeOutBeyondTheClockIsNoTimeOut) {
  HttpServer server(testing::OutcomeRoutes());
  const auto run =
      Check({server.URL("/status/200")}, ConfigWith(1, std::chrono::nanoseconds::max()));
  ASSERT_EQ(run.results.size(), 1u);
  EXPECT_EQ(run.results[0].Status, 200);
}

// Nobody reads either channel during the call, so waiting for room in the statistics queue would
// never end. Of five snapshots the first stays, with 1 processed and 4 pending, and the later ones
// are dropped.
TEST(CheckURLs, FullStatsQueueKeepsTheFirstSnapshotAndDoesNotSlowTheRun) {
  HttpServer server(testing::OutcomeRoutes());
  std::vector<std::string> urls;
  for (int i = 0; i < 5; ++i) urls.push_back(server.URL("/status/20" + std::to_string(i)));
  Channel<Result> out(256);
  Channel<Stats> stats(1);
  CheckURLs({}, urls, out, &stats, ConfigWith(2));
  EXPECT_TRUE(out.Closed());
  EXPECT_EQ(out.Size(), 5u);
  ASSERT_EQ(stats.Size(), 1u);
  const Stats first = *stats.TryPop();
  EXPECT_EQ(first.Pending, 4);
  EXPECT_EQ(first.Processed, 1);
}

// The first result fills the only slot and nobody takes it, so the engine is held up delivering
// the second when the stop arrives.
TEST(CheckURLs, CancelWhileWaitingOnAFullResultsQueue) {
  HttpServer server(testing::OutcomeRoutes());
  std::vector<std::string> urls;
  for (int i = 0; i < 5; ++i) urls.push_back(server.URL("/status/20" + std::to_string(i)));
  Channel<Result> out(1);
  Channel<Stats> stats(16);
  std::stop_source stop;
  // Atomic, because the engine's thread writes it while the test's thread reads it.
  std::atomic<bool> returned = false;
  std::jthread engine([&] {
    CheckURLs(stop.get_token(), urls, out, &stats, ConfigWith(3));
    returned = true;
  });
  ASSERT_TRUE(testing::Eventually([&] { return out.Size() == 1; }));
  // Gives an engine that wrongly gives up or drops results time to return, so that the next check
  // can notice it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(returned);  // the engine waits for room
  const auto start = std::chrono::steady_clock::now();
  stop.request_stop();
  engine.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(1));
  EXPECT_TRUE(out.Closed());
  EXPECT_EQ(out.Size(), 1u);
  // The queue has room for sixteen, so the single snapshot shows that only a delivered result is
  // counted; the one still waiting for room is dropped by the stop.
  EXPECT_EQ(stats.Size(), 1u);
}

}  // namespace
}  // namespace korvel::web
