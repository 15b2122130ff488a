#include "cmd/publish.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "cmd/settings.h"
#include "support/http_server.h"
#include "support/raw_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace korvel::cmd {
namespace {

using korvel::testing::Handler;
using korvel::testing::HttpServer;
using korvel::testing::RawServer;
using korvel::testing::Route;
using korvel::testing::SeenRequest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- detectGitHubPR ------------------------------------------------------------------------

TEST(DetectGitHubPR, NeedsAllThreeVariablesAndANonZeroIntegerNumber) {
  const korvel::testing::TempDir dir;
  const auto write = [&](const char* name, std::string_view json) {
    return dir.Write(name, json).string();
  };
  const struct {
    const char* name;
    std::string event;  // path of the event file
    bool found;
    std::int64_t number;
  } cases[] = {
      {"pull request", write("pr.json", R"({"action":"opened","pull_request":{"number":42}})"),
       true, 42},
      {"negative number", write("neg.json", R"({"pull_request":{"number":-3}})"), true, -3},
      {"invalid UTF-8 elsewhere",
       write("bytes.json", "{\"pull_request\":{\"title\":\"a\xff\",\"number\":5}}"), true, 5},
      {"push event", write("push.json", R"({"ref":"refs/heads/main"})"), false, 0},
      {"number 0", write("zero.json", R"({"pull_request":{"number":0}})"), false, 0},
      {"number as text", write("text.json", R"({"pull_request":{"number":"42"}})"), false, 0},
      {"fraction", write("float.json", R"({"pull_request":{"number":4.5}})"), false, 0},
      {"not an object", write("list.json", R"({"pull_request":[1]})"), false, 0},
      {"invalid JSON", write("bad.json", R"({"pull_request":{"number":42})"), false, 0},
      {"missing file", (dir.Path() / "none.json").string(), false, 0},
  };
  const korvel::testing::ScopedEnv repo("GITHUB_REPOSITORY", "o/r");
  const korvel::testing::ScopedEnv token("GITHUB_TOKEN", "tok");
  const korvel::testing::ScopedEnv api("GITHUB_API_URL", "https://ghe.test/api/v3");
  for (const auto& c : cases) {
    const korvel::testing::ScopedEnv event("GITHUB_EVENT_PATH", c.event.c_str());
    const PullRequest pr = detectGitHubPR();
    EXPECT_EQ(pr.found, c.found) << c.name;
    EXPECT_EQ(pr.number, c.number) << c.name;
    EXPECT_EQ(pr.repository, c.found ? "o/r" : "") << c.name;
    EXPECT_EQ(pr.token, c.found ? "tok" : "") << c.name;
    EXPECT_EQ(pr.apiUrl, "https://ghe.test/api/v3") << c.name;
  }

  const korvel::testing::ScopedEnv event("GITHUB_EVENT_PATH", cases[0].event.c_str());
  for (const char* unset : {"GITHUB_REPOSITORY", "GITHUB_TOKEN", "GITHUB_EVENT_PATH"}) {
    const korvel::testing::ScopedEnv empty(unset, "");
    EXPECT_FALSE(detectGitHubPR().found) << unset;
  }
}

// ---- upsertPRComments ----------------------------------------------------------------------

const std::string kMarker(kReportMarker);
constexpr const char* kComments = "/repos/o/r/issues/7/comments";
// A pattern for one comment by its number, used for deletions; kComments, one letter longer, is
// the path for listing and posting.
constexpr const char* kComment = R"(/repos/o/r/issues/comments/\d+)";

// The comments API at base.
PublishTarget At(std::string base) {
  PublishTarget target;
  target.apiBase = std::move(base);
  return target;
}

// The comments API on the local server.
PublishTarget Target(const HttpServer& api) {
  return At(api.URL(""));
}

// The port a request came in on, so that a route can name its own server.
int OwnPort(const httplib::Request& req) {
  // httplib adds LOCAL_PORT to each request it serves. Handlers are written before their server
  // exists, so this is how they learn its port.
  return std::stoi(req.get_header_value("LOCAL_PORT"));
}

// Answers with `status` and no body.
Handler StatusOnly(int status) {
  return [status](const httplib::Request&, httplib::Response& res) { res.status = status; };
}

// The listing answered with `json` and `status`, and deletions with 204.
std::vector<Route> Listing(std::string json, int status = 200) {
  // The handler runs long after this function has returned, so it holds copies of the text and the
  // status. There is no POST route here, which lets a test add its own.
  return {{"GET", kComments,
           [json, status](const httplib::Request&, httplib::Response& res) {
             res.status = status;
             res.set_content(json, "application/json");
           }},
          {"DELETE", kComment, StatusOnly(204)}};
}

// Listing, and posts answered with 201.
std::vector<Route> Comments(std::string json, int status = 200) {
  std::vector<Route> routes = Listing(std::move(json), status);
  routes.push_back({"POST", kComments, StatusOnly(201)});
  return routes;
}

std::string PostedText(const SeenRequest& r) {
  return nlohmann::json::parse(r.body).at("body").get<std::string>();
}

std::vector<std::string> Lines(const std::vector<SeenRequest>& requests) {
  std::vector<std::string> out;
  // The target includes the query, so comparing these lines also checks the page parameters, the
  // order and the number of requests.
  for (const SeenRequest& r : requests) out.push_back(r.method + " " + r.target);
  return out;
}

// A peer on 127.0.0.1 that accepts connections and closes them without a word.
RawServer Silent() {
  return RawServer([](int, std::stop_token) {});
}

TEST(UpsertPRComments, PostsEveryChunkInOrderThenDeletesOnlyEarlierReports) {
  const nlohmann::json listing = nlohmann::json::array({
      {{"id", 11}, {"body", kMarker + "\nold report"}},
      {{"id", 12}, {"body", "As the bot said in " + kMarker + ", fix it"}},  // a quote stays
      {{"id", 13}, {"body", "unrelated"}, {"user", {{"login", "x"}}}},
      {{"id", 14}, {"body", kMarker}},
  });
  const HttpServer api(Comments(listing.dump()));

  ASSERT_TRUE(upsertPRComments("o/r", 7, "s3cret", {"first <&>", "second"}, Target(api)));

  const std::vector<SeenRequest> got = api.Seen();
  EXPECT_THAT(
      Lines(got),
      ElementsAre("GET /repos/o/r/issues/7/comments?per_page=100",
                  "POST /repos/o/r/issues/7/comments", "POST /repos/o/r/issues/7/comments",
                  "DELETE /repos/o/r/issues/comments/11", "DELETE /repos/o/r/issues/comments/14"));
  for (const SeenRequest& r : got) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer s3cret") << r.method;
    EXPECT_EQ(r.Header("Accept"), "application/vnd.github+json") << r.method;
    EXPECT_EQ(r.Header("Content-Type"), r.method == "POST" ? "application/json" : "") << r.method;
  }
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(PostedText(got[1]), kMarker + "\nfirst <&>");
  EXPECT_EQ(PostedText(got[2]), kMarker + "\nsecond");
}

TEST(UpsertPRComments, AFailedListingIsStillReadAndFailedDeletionsStopNothing) {
  const HttpServer api({
      {"GET", kComments,
       [](const httplib::Request&, httplib::Response& res) {
         res.status = 500;
         res.set_content(
             R"([{"id":1,"body":")" + kMarker + R"("},{"id":2,"body":")" + kMarker + R"("}])",
             "application/json");
       }},
      {"DELETE", kComment, StatusOnly(403)},
      {"POST", kComments, StatusOnly(201)},
  });

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(upsertPRComments("o/r", 7, "t", {"a", "b"}, Target(api)));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "::warning:: Publishing the report: listing the comments failed: status 500\n"
            "::warning:: Publishing the report: deleting comment 1 failed: status 403\n"
            "::warning:: Publishing the report: deleting comment 2 failed: status 403\n");
  EXPECT_THAT(
      Lines(api.Seen()),
      ElementsAre("GET /repos/o/r/issues/7/comments?per_page=100",
                  "POST /repos/o/r/issues/7/comments", "POST /repos/o/r/issues/7/comments",
                  "DELETE /repos/o/r/issues/comments/1", "DELETE /repos/o/r/issues/comments/2"));
}

TEST(UpsertPRComments, AListingThatIsNotAnArrayOfCommentsWarnsDeletesNothingAndStillPosts) {
  for (const std::string& listing : {
           std::string(R"({"message":"Bad credentials"})"), std::string("<html>down</html>"),
           R"([{"id":"1","body":")" + kMarker + R"("}])",   // id of the wrong type
           R"([{"id":1,"body":")" + kMarker + R"("}, 5])",  // an element that is no object
       }) {
    // A failed status is the warning; a body that is no listing is one of its own.
    for (const auto& [status, warning] :
         {std::pair(200, "not a list of comments"), std::pair(401, "status 401")}) {
      const HttpServer api(Comments(listing, status));
      ::testing::internal::CaptureStdout();
      ASSERT_TRUE(upsertPRComments("o/r", 7, "t", {"a"}, Target(api)));
      EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                fmt::format("::warning:: Publishing the report: listing the comments failed: {}\n",
                            warning))
          << listing;
      EXPECT_THAT(Lines(api.Seen()), ElementsAre("GET /repos/o/r/issues/7/comments?per_page=100",
                                                 "POST /repos/o/r/issues/7/comments"))
          << listing << " " << status;
    }
  }
}

TEST(UpsertPRComments, AListingWithoutAResponseEndsEverythingWithOneWarning) {
  const RawServer listener = Silent();
  ::testing::internal::CaptureStdout();
  const Status status =
      upsertPRComments("o/r", 7, "s3cret", {"a", "b"}, At(listener.URL("")), DebugLines::kOn);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message.find("s3cret"), std::string::npos);
  EXPECT_TRUE(printed.starts_with(
      "::warning:: Publishing the report: listing the comments failed: no response ("))
      << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_EQ(printed.find("s3cret"), std::string::npos);
  EXPECT_EQ(listener.Accepted(), 1);  // the listing only: nothing deleted or posted
}

TEST(UpsertPRComments, DebugLinesShowTheStatusOrTheMissingResponseButNeverTheToken) {
  const RawServer dead = Silent();
  std::vector<Route> routes = Listing("[]");
  // The second post is sent on to a peer that closes the connection unanswered.
  routes.push_back({"POST", kComments, [&](const httplib::Request& req, httplib::Response& res) {
                      if (req.body.find("second") == std::string::npos) {
                        res.status = 201;
                      } else {
                        res.set_redirect(dead.URL("/gone"), 307);
                      }
                    }});
  const HttpServer api(std::move(routes));
  ::testing::internal::CaptureStdout();
  const bool ok =
      upsertPRComments("o/r", 7, "s3cret", {"first", "second"}, Target(api), DebugLines::kOn)
          .has_value();
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok);

  const std::vector<std::string_view> lines = text::Split(printed, "\n");
  ASSERT_EQ(lines.size(), 4u) << printed;
  EXPECT_EQ(lines[0], "::debug:: Posted chunk 1/2: status 201");
  EXPECT_TRUE(lines[1].starts_with(
      "::warning:: Publishing the report: posting chunk 2/2 failed: no response"))
      << lines[1];
  EXPECT_TRUE(lines[2].starts_with("::debug:: Posted chunk 2/2: no response")) << lines[2];
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(printed.find("s3cret"), std::string::npos);
}

// A status of the table below: 200 with a page that is no listing.
constexpr int kOutagePage = -200;

// The outcome a fake route gives: a status, or (0) a redirect to a peer that closes the
// connection unanswered.
void AnswerOrDrop(httplib::Response& res, int status, const RawServer& dead) {
  if (status == 0) {
    res.set_redirect(dead.URL("/gone"), 307);
    return;
  }
  if (status == kOutagePage) {
    res.set_content("<html>Unicorn!</html>", "text/html");
    return;
  }
  res.status = status;
  if (status >= 400) res.set_content(R"({"message":"SECRET-BODY"})", "application/json");
}

// Whatever fails, the pull request keeps a whole report: the earlier ones are deleted only
// after every chunk of the new one was posted, and only those that were listed.
TEST(UpsertPRComments, EveryFailingRequestWarnsOnceAndAReportStays) {
  const std::string list = "GET /repos/o/r/issues/7/comments?per_page=100";
  const std::string page2 = "GET /repos/o/r/issues/7/comments?per_page=100&page=2";
  const std::string del1 = "DELETE /repos/o/r/issues/comments/1";
  const std::string del3 = "DELETE /repos/o/r/issues/comments/3";
  const std::string post = "POST /repos/o/r/issues/7/comments";
  const std::string warn = "::warning:: Publishing the report: ";
  const struct {
    const char* name;
    int first, second, del, posted;  // statuses; 0: no response
    std::vector<std::string> requests;
    std::vector<std::string> warnings;  // the start of each line
  } cases[] = {
      {"all well", 200, 200, 204, 201, {list, page2, post, post, del1, del3}, {}},
      {"first page refused",
       500,
       200,
       204,
       201,
       {list, post, post},
       {warn + "listing the comments failed: status 500"}},
      {"first page no listing",
       kOutagePage,
       200,
       204,
       201,
       {list, post, post},
       {warn + "listing the comments failed: not a list of comments"}},
      {"second page refused",
       200,
       502,
       204,
       201,
       {list, page2, post, post, del1},
       {warn + "listing the comments failed: status 502"}},
      {"second page unanswered",
       200,
       0,
       204,
       201,
       {list, page2, post, post, del1},
       {warn + "listing the comments failed: no response ("}},
      {"second page no listing",
       200,
       kOutagePage,
       204,
       201,
       {list, page2, post, post, del1},
       {warn + "listing the comments failed: not a list of comments"}},
      {"deletions refused",
       200,
       200,
       403,
       201,
       {list, page2, post, post, del1, del3},
       {warn + "deleting comment 1 failed: status 403",
        warn + "deleting comment 3 failed: status 403"}},
      {"deletions unanswered",
       200,
       200,
       0,
       201,
       {list, page2, post, post, del1, del3},
       {warn + "deleting comment 1 failed: no response (",
        warn + "deleting comment 3 failed: no response ("}},
      {"posts refused",
       200,
       200,
       204,
       422,
       {list, page2, post, post},
       {warn + "posting chunk 1/2 failed: status 422",
        warn + "posting chunk 2/2 failed: status 422"}},
      {"posts forbidden",
       200,
       200,
       204,
       403,
       {list, page2, post, post},
       {warn + "posting chunk 1/2 failed: status 403",
        warn + "posting chunk 2/2 failed: status 403"}},
      {"posts fail on the server",
       200,
       200,
       204,
       500,
       {list, page2, post, post},
       {warn + "posting chunk 1/2 failed: status 500",
        warn + "posting chunk 2/2 failed: status 500"}},
      {"posts unanswered",
       200,
       200,
       204,
       0,
       {list, page2, post, post},
       {warn + "posting chunk 1/2 failed: no response (",
        warn + "posting chunk 2/2 failed: no response ("}},
  };
  for (const auto& c : cases) {
    const RawServer dead = Silent();
    const auto listing = [&](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("page") == "2") {
        AnswerOrDrop(res, c.second, dead);
        if (c.second == 200)
          res.set_content(R"([{"id":3,"body":")" + kMarker + R"("}])", "application/json");
        return;
      }
      AnswerOrDrop(res, c.first, dead);
      if (c.first != 200) return;
      res.set_header("Link", fmt::format("<http://127.0.0.1:{}/repos/o/r/issues/7/comments?"
                                         "per_page=100&page=2>; rel=\"next\", <http://127.0.0.1:{}"
                                         "/repos/o/r/issues/7/comments?per_page=100&page=2>; "
                                         "rel=\"last\"",
                                         OwnPort(req), OwnPort(req)));
      res.set_content(R"([{"id":1,"body":")" + kMarker + R"(\nold"},{"id":2,"body":"hi"}])",
                      "application/json");
    };
    const HttpServer api({
        {"GET", kComments, listing},
        {"DELETE", kComment,
         [&](const httplib::Request&, httplib::Response& res) { AnswerOrDrop(res, c.del, dead); }},
        {"POST", kComments,
         [&](const httplib::Request&, httplib::Response& res) {
           AnswerOrDrop(res, c.posted, dead);
         }},
    });

    ::testing::internal::CaptureStdout();
    const bool ok = upsertPRComments("o/r", 7, "s3cret", {"a", "b"}, Target(api)).has_value();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok) << c.name;
    EXPECT_EQ(Lines(api.Seen()), c.requests) << c.name;
    std::vector<std::string_view> lines = text::Split(printed, "\n");
    lines.pop_back();  // after the last line feed
    ASSERT_EQ(lines.size(), c.warnings.size()) << c.name << "\n" << printed;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with(c.warnings[i])) << c.name << ": " << lines[i];
    }
    EXPECT_EQ(printed.find("s3cret"), std::string::npos) << c.name;
    EXPECT_EQ(printed.find("SECRET-BODY"), std::string::npos) << c.name;
  }
}

TEST(UpsertPRComments, ListsAtMostAHundredPagesOnTheApisOwnOrigin) {
  const HttpServer elsewhere(Comments("[]"));
  const struct {
    const char* name;
    std::function<std::string(int port, int page)> next;  // the Link header's next target
    std::size_t listings;
  } cases[] = {
      {"absolute, for ever",
       [](int port, int page) {
         return fmt::format("http://127.0.0.1:{}/repos/o/r/issues/7/comments?page={}", port,
                            page + 1);
       },
       100},
      {"relative to the origin",
       [](int, int page) {
         return page < 3 ? fmt::format("/repos/o/r/issues/7/comments?page={}", page + 1) : "";
       },
       3},
      {"another origin",
       [&](int, int) {
         return fmt::format("http://localhost:{}/repos/o/r/issues/7/comments", elsewhere.Port());
       },
       1},
      {"the same page again",
       [](int port, int) {
         return fmt::format("http://127.0.0.1:{}/repos/o/r/issues/7/comments?per_page=100", port);
       },
       1},
  };
  for (const auto& c : cases) {
    const HttpServer api({
        {"GET", kComments,
         [&](const httplib::Request& req, httplib::Response& res) {
           const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
           const std::string next = c.next(OwnPort(req), page);
           if (!next.empty()) res.set_header("Link", "<" + next + ">; rel=\"next\"");
           res.set_content(fmt::format(R"([{{"id":{},"body":"{}"}}])", page, kMarker),
                           "application/json");
         }},
        {"DELETE", kComment, StatusOnly(204)},
        {"POST", kComments, StatusOnly(201)},
    });
    ASSERT_TRUE(upsertPRComments("o/r", 7, "s3cret", {"a"}, Target(api))) << c.name;
    const std::vector<std::string> lines = Lines(api.Seen());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("GET "); }),
              static_cast<std::ptrdiff_t>(c.listings))
        << c.name;
    // Every listed report is deleted, after the listing and the post.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("DELETE "); }),
              static_cast<std::ptrdiff_t>(c.listings))
        << c.name;
    EXPECT_EQ(lines[c.listings], "POST /repos/o/r/issues/7/comments") << c.name;
    EXPECT_TRUE(lines.back().starts_with("DELETE ")) << c.name;
  }
  EXPECT_THAT(elsewhere.Seen(), IsEmpty());
}

TEST(UpsertPRComments, TheTokenStaysOnTheApiHostAcrossRedirects) {
  const HttpServer elsewhere(Comments("[]"));
  // The listing moves to another host; a post moves within the API's own host.
  const HttpServer api({
      {"GET", kComments,
       [&](const httplib::Request&, httplib::Response& res) {
         res.set_redirect(
             fmt::format("http://localhost:{}/repos/o/r/issues/7/comments", elsewhere.Port()), 302);
       }},
      {"POST", kComments,
       [](const httplib::Request&, httplib::Response& res) {
         // A target without a host stays on the same server.
         res.set_redirect("/moved/comments", 307);
       }},
      {"POST", "/moved/comments", StatusOnly(201)},
  });

  ASSERT_TRUE(upsertPRComments("o/r", 7, "s3cret", {"a"}, Target(api)));

  const std::vector<SeenRequest> away = elsewhere.Seen();
  ASSERT_EQ(away.size(), 1u);
  EXPECT_EQ(away[0].target, "/repos/o/r/issues/7/comments");
  // The redirect is followed, but without the token.
  EXPECT_EQ(away[0].Header("Authorization"), "");
  const std::vector<SeenRequest> home = api.Seen();
  EXPECT_THAT(Lines(home),
              ElementsAre("GET /repos/o/r/issues/7/comments?per_page=100",
                          "POST /repos/o/r/issues/7/comments", "POST /moved/comments"));
  for (const SeenRequest& r : home) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer s3cret") << r.target;
  }
  // The redirected post must carry the whole body again, not just arrive.
  EXPECT_EQ(PostedText(home.back()), kMarker + "\na");
}

TEST(PublishTargetFor, TheRunnersApiWhenItIsHttpsElseThePublicOne) {
  const std::string publicApi(kPublicApi);
  const std::pair<std::string_view, std::string> cases[] = {
      {"https://ghe.test/api/v3", "https://ghe.test/api/v3"},
      {"https://ghe.test/api/v3//", "https://ghe.test/api/v3"},
      {"https://api.github.com", "https://api.github.com"},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"", publicApi},
      {"http://ghe.test/api/v3", publicApi},  // the token would travel in the clear
      {"ftp://ghe.test", publicApi},
      {"ghe.test/api/v3", publicApi},
      {"https://", publicApi},
      {"https:///api/v3", publicApi},
      {"https://ghe.test/api?x=1", publicApi},
      {"https://ghe.test/api#v3", publicApi},
      {"https://ghe test/api", publicApi},
      {"https://ghe.test/\n/x", publicApi},
  };
  for (const auto& [variable, base] : cases) {
    EXPECT_EQ(PublishTargetFor(variable).apiBase, base) << variable;
  }
  EXPECT_EQ(PublishTargetFor("", web::TrustConfig{"ca.pem", "certs"}).trust.caFile, "ca.pem");
}

TEST(UpsertPRComments, AnApiBaseWithAPathServesEveryRequestAndEveryPageOnItsOrigin) {
  const std::string comments = "/api/v3/repos/o/r/issues/7/comments";
  const HttpServer api({
      {"GET", comments,
       [&](const httplib::Request& req, httplib::Response& res) {
         const std::string page = req.get_param_value("page");
         // An absolute next link, then one relative to the origin, then none.
         if (page.empty()) {
           res.set_header("Link", fmt::format("<http://127.0.0.1:{}{}?page=2>; rel=\"next\"",
                                              OwnPort(req), comments));
         } else if (page == "2") {
           res.set_header("Link", "<" + comments + "?page=3>; rel=\"next\"");
         }
         res.set_content(
             fmt::format(R"([{{"id":{},"body":"{}"}}])", page.empty() ? "1" : page, kMarker),
             "application/json");
       }},
      {"POST", comments, StatusOnly(201)},
      {"DELETE", R"(/api/v3/repos/o/r/issues/comments/\d+)", StatusOnly(204)},
  });
  ASSERT_TRUE(upsertPRComments("o/r", 7, "t", {"a"}, At(api.URL("/api/v3"))));
  EXPECT_THAT(Lines(api.Seen()), ElementsAre("GET /api/v3/repos/o/r/issues/7/comments?per_page=100",
                                             "GET /api/v3/repos/o/r/issues/7/comments?page=2",
                                             "GET /api/v3/repos/o/r/issues/7/comments?page=3",
                                             "POST /api/v3/repos/o/r/issues/7/comments",
                                             "DELETE /api/v3/repos/o/r/issues/comments/1",
                                             "DELETE /api/v3/repos/o/r/issues/comments/2",
                                             "DELETE /api/v3/repos/o/r/issues/comments/3"));
}

TEST(UpsertPRComments, ARepositoryOrTokenThatCannotMakeARequestSendsNothing) {
  const HttpServer api(Comments("[]"));
  using namespace std::string_view_literals;
  // The repository must be two names with one slash between them. "..", "?", "#" and "%" could
  // turn the path into a different one, and a line break in the token would end its header early.
  // The last token needs the sv suffix, as a plain C string would stop at the NUL and leave a
  // valid "t".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"o", "t"},     {"o/r/x", "t"},  {"../r", "t"},        {"o/..", "t"},     {"o/r?x=1", "t"},
      {"o/r#x", "t"}, {"o/r%2F", "t"}, {"o /r", "t"},        {"/r", "t"},       {"o/", "t"},
      {"", "t"},      {"o/r\n", "t"},  {"o/r", "t\r\nX: y"}, {"o/r", "t\0u"sv},
  };
  for (const auto& [repository, token] : cases) {
    EXPECT_FALSE(upsertPRComments(repository, 7, token, {"a"}, Target(api))) << repository;
  }
  EXPECT_THAT(api.Seen(), IsEmpty());
  // Letters, digits, "-", "_" and "." are all a name may hold.
  const HttpServer ok({{"GET", R"(/repos/My-Org_1/r.e-p_o/issues/7/comments)",
                        [](const httplib::Request&, httplib::Response& res) {
                          res.set_content("[]", "application/json");
                        }}});
  // With no chunks to post, the listing is the only request, and that counts as success.
  EXPECT_TRUE(upsertPRComments("My-Org_1/r.e-p_o", 7, "t", {}, Target(ok)));
  EXPECT_EQ(ok.Seen().size(), 1u);
}

}  // namespace
}  // namespace korvel::cmd
