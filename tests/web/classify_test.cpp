#include <gtest/gtest.h>

#include "web/http.h"
#include "web/proxy.h"
#include "web/servers.h"

namespace korvel::web {
namespace {

UrlError httpError(std::string cause, bool timeout = false) {
  return UrlError{"Get", "https://x.test/", std::move(cause), timeout};
}

TEST(Classify, FailuresInOrderDNSTimeoutRefused) {
  struct Case {
    UrlError err;
    std::int64_t status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {httpError("dial tcp: lookup x.test: no such host"), 404, "host not found"},
      {httpError("dial tcp: lookup x.test: No Such HOST"), 404, "host not found"},
      {httpError("lookup x.test on 10.0.0.1:53: server misbehaving"), 404, "host not found"},
      // The DNS test comes first, even for a time-out.
      {httpError("lookup x.test: no such host", true), 404, "host not found"},
      {httpError("Connection timed out after 2001 milliseconds", true), 408, "request timeout"},
      // The time-out test comes before the refused one.
      {httpError("connection refused, then timed out", true), 408, "request timeout"},
      {httpError("dial tcp 127.0.0.1:1: connect: Connection Refused"), 503, "connection refused"},
      {httpError("SSL certificate problem: self-signed certificate"), 0,
       "Get \"https://x.test/\": SSL certificate problem: self-signed certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.Text());
    const FetchOutcome o = failureOutcome(c.err);
    EXPECT_FALSE(o.pass);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(errString(o.err), c.text);
  }
  // The texts are searched whole, the URL included.
  EXPECT_TRUE(isRefused(UrlError{"Get", "http://x/connection refused", "EOF", false}));
}

TEST(Classify, FixedErrorsAreTheirTextAndHttpErrorsNameOpAndURL) {
  const UrlError simple = simpleError(kHostNotFound);
  EXPECT_TRUE(simple.IsClassification());
  EXPECT_EQ(simple.Text(), "host not found");
  EXPECT_FALSE(isTimeout(simple));
  EXPECT_FALSE(isTimeout(std::nullopt));
  EXPECT_TRUE(isTimeout(httpError("Operation timed out", true)));
  EXPECT_EQ(errString(std::nullopt), "");
  EXPECT_EQ(errString(httpError("EOF")), "Get \"https://x.test/\": EOF");
}

TEST(Classify, ResponsesPassFrom200To399) {
  for (const std::int64_t status : {200, 204, 301, 304, 399}) {
    EXPECT_TRUE(responseOutcome(status).pass) << status;
  }
  for (const std::int64_t status : {100, 199, 400, 404, 500}) {
    EXPECT_FALSE(responseOutcome(status).pass) << status;
  }
  EXPECT_EQ(responseOutcome(418).status, 418);
  EXPECT_FALSE(responseOutcome(418).err);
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
  {
    testing::EnvGuard env({{"HTTP_PROXY", "http://upper:1"},
                           {"http_proxy", "http://lower:1"},
                           {"https_proxy", "http://lower:2"},
                           {"no_proxy", "skip.test"}});
    const ProxyConfig proxy = ProxyConfig::FromEnvironment();
    EXPECT_EQ(proxy.For("http", "a.test", 80), "http://upper:1");
    EXPECT_EQ(proxy.For("https", "a.test", 443), "http://lower:2");
    EXPECT_EQ(proxy.For("http", "skip.test", 80), "");
  }
  testing::EnvGuard none;
  EXPECT_EQ(ProxyConfig::FromEnvironment().For("http", "a.test", 80), "");
}

}  // namespace
}  // namespace korvel::web
