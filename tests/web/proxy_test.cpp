/*
 * Tests the choice of proxy on its own, by asking For with a scheme, host and port, and then in
 * whole runs against a small hand-written proxy. That proxy answers requests itself and records
 * each request line, which shows whether a request went through it or direct. An empty answer from
 * For means a direct connection.
 */
#include "web/proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>

#include "web/servers.h"

// The proxy choice: read from the environment's variables, and followed by the engine.
namespace korvel::web {
namespace {

using std::chrono::seconds;
using testing::Check;
using testing::RawServer;
using testing::ReadHead;
using testing::WriteAll;

// The proxy choice of an environment that holds exactly `vars`.
ProxyConfig FromEnvironment(const std::map<std::string, std::string>& vars) {
  // A variable that is not in the map reads as an empty string, so tests do not depend on the real
  // environment.
  return ProxyConfig::FromEnvironment([&](const char* name) {
    const auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  });
}

TEST(Proxy, ChosenBySchemeLoopbackAndNoProxyGoDirect) {
  const ProxyConfig proxy("http://p:3128", "http://ps:3128",
                          " .corp.test, exact.test:8080 ,10.0.0.0/8, 192.168.1.7, fd00::/8");
  struct Case {
    std::string_view scheme, host;
    int port;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"http", "example.com", 80, "http://p:3128"},
      {"https", "example.com", 443, "http://ps:3128"},
      {"http", "localhost", 80, ""},
      {"http", "127.0.0.9", 80, ""},
      {"http", "[::1]", 80, ""},
      {"http", "corp.test", 80, ""},
      {"http", "a.b.corp.test", 80, ""},
      {"http", "notcorp.test", 80, "http://p:3128"},
      {"http", "exact.test", 8080, ""},
      {"http", "exact.test", 80, "http://p:3128"},
      {"http", "10.1.2.3", 80, ""},
      {"http", "11.1.2.3", 80, "http://p:3128"},
      {"http", "192.168.1.7", 80, ""},
      {"http", "[fd00::1]", 80, ""},
      {"http", "A.CORP.TEST.", 80, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proxy.For(c.scheme, c.host, c.port), c.want) << c.scheme << "://" << c.host;
  }
  EXPECT_EQ(ProxyConfig("http://p", "", "*").For("http", "example.com", 80), "");
  EXPECT_EQ(ProxyConfig("http://p", "", "").For("https", "example.com", 443), "");
}

TEST(Proxy, UpperCaseVariablesWinOverLowerCase) {
  const ProxyConfig proxy = FromEnvironment({{"HTTP_PROXY", "http://upper:1"},
                                             {"http_proxy", "http://lower:1"},
                                             {"https_proxy", "http://lower:2"},
                                             {"no_proxy", "skip.test"}});
  EXPECT_EQ(proxy.For("http", "a.test", 80), "http://upper:1");
  EXPECT_EQ(proxy.For("https", "a.test", 443), "http://lower:2");
  EXPECT_EQ(proxy.For("http", "skip.test", 80), "");
  // An upper-case variable that is set but empty does not win; the lower-case one is used.
  EXPECT_EQ(FromEnvironment({{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:1"}})
                .For("http", "a.test", 80),
            "http://lower:1");
  EXPECT_EQ(FromEnvironment({}).For("http", "a.test", 80), "");
  EXPECT_EQ(ProxyConfig().For("https", "a.test", 443), "");
}

// The .invalid hosts cannot be resolved, so a 200 for one of them proves that the proxy was given
// the name and answered in its place.
TEST(Proxy, RequestsGoThroughTheProxyOfTheConfig) {
  // Guards seen, which the proxy's handler fills while the test's thread clears and reads it.
  std::mutex mu;
  std::vector<std::string> seen;
  RawServer proxy([&](int fd, std::stop_token stop) {
    // Serves one request after another on the same connection, until no further head arrives or a
    // write fails.
    while (const auto head = ReadHead(fd, stop)) {
      const std::string line = head->substr(0, head->find("\r\n"));
      {
        std::lock_guard lock(mu);
        seen.push_back(line);
      }
      // The tunnel is refused, and the case expects status 0: the proxy's 403 is not taken for the
      // page's own status.
      if (line.starts_with("CONNECT ")) {
        WriteAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        return;
      }
      if (!WriteAll(fd, testing::kRawOK)) return;
    }
  });
  testing::HttpServer direct(testing::OutcomeRoutes());
  const std::string via = proxy.URL("");
  const std::string down = "http://127.0.0.1:" + std::to_string(testing::RefusedPort());
  struct Case {
    std::map<std::string, std::string> env;
    std::string url;
    std::int64_t status;
    std::string requestLine;  // what the proxy saw, "" for nothing
  };
  const std::vector<Case> cases = {
      {{{"HTTP_PROXY", via}},
       "http://target.invalid/page",
       200,
       "GET http://target.invalid/page HTTP/1.1"},
      {{{"http_proxy", via}},
       "http://target.invalid/page",
       200,
       "GET http://target.invalid/page HTTP/1.1"},
      {{{"HTTP_PROXY", via}, {"NO_PROXY", "target.invalid"}}, "http://target.invalid/", 404, ""},
      {{{"HTTP_PROXY", via}}, direct.URL("/status/200"), 200, ""},
      {{{"HTTPS_PROXY", via}}, "https://secure.invalid/", 0, "CONNECT secure.invalid:443 HTTP/1.1"},
      {{{"HTTP_PROXY", via}}, "https://secure.invalid/", 404, ""},
      {{{"HTTP_PROXY", down}}, "http://target.invalid/", 503, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " with " + c.env.begin()->first);
    {
      // The lock is released before the run starts. Held any longer, it would block the proxy's
      // handler and with it the request under test.
      std::lock_guard lock(mu);
      seen.clear();
    }
    Config cfg = testing::Settings(1, seconds(5));
    cfg.Proxy = FromEnvironment(c.env);
    const auto run = Check({c.url}, cfg);
    ASSERT_EQ(run.results.size(), 1u);
    EXPECT_EQ(run.results[0].Status, c.status) << run.results[0].ErrMsg;
    std::lock_guard lock(mu);
    if (c.requestLine.empty()) {
      EXPECT_THAT(seen, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(seen, ::testing::ElementsAre(c.requestLine));
    }
  }
}

}  // namespace
}  // namespace korvel::web
