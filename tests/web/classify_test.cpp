/*
 * Turns made-up failures and status codes into outcomes, with no network involved. Failures pass
 * through tests in a fixed order, and the first that matches sets the status and a short fixed
 * text; one that matches none keeps status 0 and its full message. Answers are judged by their
 * status code.
 */
#include <gtest/gtest.h>

#include "web/http.h"

namespace korvel::web {
namespace {

// The time-out flag is set apart from the cause, so a row can combine a time-out with text that
// fits another class.
UrlError HttpError(std::string cause, bool timeout = false) {
  return UrlError{"Get", "https://x.test/", std::move(cause), timeout};
}

TEST(Classify, FailuresInOrderDNSTimeoutRefused) {
  struct Case {
    UrlError err;
    std::int64_t status;
    std::string text;
  };
  // Upper and lower case do not matter in the cause. The third row lacks "no such host" and still
  // counts as a DNS failure.
  const std::vector<Case> cases = {
      {HttpError("dial tcp: lookup x.test: no such host"), 404, "host not found"},
      {HttpError("dial tcp: lookup x.test: No Such HOST"), 404, "host not found"},
      {HttpError("lookup x.test on 10.0.0.1:53: server misbehaving"), 404, "host not found"},
      // The DNS test comes first, even for a time-out.
      {HttpError("lookup x.test: no such host", true), 404, "host not found"},
      {HttpError("Connection timed out after 2001 milliseconds", true), 408, "request timeout"},
      // The time-out test comes before the refused one.
      {HttpError("connection refused, then timed out", true), 408, "request timeout"},
      {HttpError("dial tcp 127.0.0.1:1: connect: Connection Refused"), 503, "connection refused"},
      {HttpError("SSL certificate problem: self-signed certificate"), 0,
       "Get \"https://x.test/\": SSL certificate problem: self-signed certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.Text());
    const FetchOutcome o = FailureOutcome(c.err);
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
  // No error at all is valid input here: it is not a time-out, and its text is empty.
  EXPECT_FALSE(isTimeout(std::nullopt));
  EXPECT_TRUE(isTimeout(HttpError("Operation timed out", true)));
  EXPECT_EQ(errString(std::nullopt), "");
  EXPECT_EQ(errString(HttpError("EOF")), "Get \"https://x.test/\": EOF");
}

TEST(Classify, ResponsesPassFrom200To399) {
  // Both ends of the range are included, with 199 and 400 as the nearest values outside.
  for (const std::int64_t status : {200, 204, 301, 304, 399}) {
    EXPECT_TRUE(ResponseOutcome(status).pass) << status;
  }
  for (const std::int64_t status : {100, 199, 400, 404, 500}) {
    EXPECT_FALSE(ResponseOutcome(status).pass) << status;
  }
  EXPECT_EQ(ResponseOutcome(418).status, 418);
  // A response that fails carries no error, because its status already says why.
  EXPECT_FALSE(ResponseOutcome(418).err);
}

}  // namespace
}  // namespace korvel::web
