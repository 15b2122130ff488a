/*
 * Runs korvel against HTTP servers started by the tests and judges it by exit code, output and,
 * where headers or timing matter, by what the servers recorded. The route builders decide the
 * answers, and most tests loop over a table of flags with the result each should give. A server
 * has to be up before the documents are written, because their links contain its port. Arrivals is
 * shared between the route handlers and the test body, so it locks its map and has to outlive the
 * server that uses it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/local_server.h"
#include "e2e/process.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

// The policy flags end to end: which statuses pass, what the command line leaves out, and the
// headers the requests carry.
namespace korvel::testing {
namespace {

// Keeps the last match, without its newline, and gives an empty string if there is none, so a run
// that printed no summary fails the comparison.
std::string SummaryLine(const std::string& out) {
  std::istringstream in(out);
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Checked ")) last = line;
  }
  return last;
}

std::vector<Route> StatusRoutes() {
  std::vector<Route> routes = LocalRoutes();
  routes.push_back({"GET", "/forbidden",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 403; }});
  routes.push_back(
      {"GET", "/moved", [](const httplib::Request&, httplib::Response& res) { res.status = 302; }});
  // The 2000 ms outlast the --timeout 1 that the runs pass, so this link ends as a timeout and not
  // as a 200.
  routes.push_back({"GET", "/slow",
                    [](const httplib::Request&, httplib::Response& res) {
                      res.set_content("late\n", "text/plain");
                    },
                    std::chrono::milliseconds(2000)});
  return routes;
}

TEST(Accept, TheListReplacesTheDefaultRuleAndTimeOutsCanFail) {
  const HttpServer server(StatusRoutes());
  TempDir dir;
  // A 302 without a Location is the final response.
  dir.Write("a.md", server.URL("/forbidden") + "\n" + server.URL("/moved") + "\n" +
                        server.URL("/ok") + "\n");
  dir.Write("slow.md", server.URL("/slow") + "\n");
  // The four links end in 403, 302, 200 and a timeout. With no flags all of them pass. 200..299
  // keeps the 200, and the timeout still passes because --accept does not govern it: 2 OK. With
  // 403 alone and timeouts refused, the 200 fails as well, since a list adds nothing of its own: 1
  // OK, 3 failed.
  const struct {
    std::vector<std::string> flags;
    int exitCode;
    std::string summary;
  } cases[] = {
      {{}, 0, "Checked 4 URLs: 4 OK, 0 failed"},
      {{"--accept", "200..299"}, 1, "Checked 4 URLs: 2 OK, 2 failed"},
      {{"--accept=200, 302"}, 1, "Checked 4 URLs: 3 OK, 1 failed"},
      {{"--accept", "403,200..399"}, 0, "Checked 4 URLs: 4 OK, 0 failed"},
      {{"--accept-timeouts=false"}, 1, "Checked 4 URLs: 3 OK, 1 failed"},
      {{"--accept", "403", "--accept-timeouts=false"}, 1, "Checked 4 URLs: 1 OK, 3 failed"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"check", "--timeout", "1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ProcessResult r = RunKorvel(args, dir.Path());
    EXPECT_EQ(r.exitCode, c.exitCode) << fmt::format("{}", fmt::join(c.flags, " "));
    EXPECT_EQ(SummaryLine(r.out), c.summary) << fmt::format("{}", fmt::join(c.flags, " "));
  }
}

TEST(Accept, ABadListOrExpressionIsAUsageErrorNamingIt) {
  TempDir dir;
  // The message quotes the whole argument first and then the part at fault, which is empty for the
  // gap in 200,,404. A reversed range is refused, not swapped. Of two --exclude values only the
  // bad one is named, and -1 and 101 lie just outside the bounds of --retries.
  const struct {
    std::vector<std::string> flags;
    std::string error;
  } cases[] = {
      {{"--accept", "200..x"},
       "invalid argument \"200..x\" for \"--accept\" flag: \"200..x\" is not a status code or a "
       "range of them"},
      {{"--accept", "200,,404"},
       "invalid argument \"200,,404\" for \"--accept\" flag: \"\" is not a status code or a range "
       "of them"},
      {{"--accept", "299..200"},
       "invalid argument \"299..200\" for \"--accept\" flag: \"299..200\" is not a status code or "
       "a range of them"},
      {{"--accept", "2000"},
       "invalid argument \"2000\" for \"--accept\" flag: \"2000\" is not a status code or a range "
       "of them"},
      {{"--exclude", "ok", "--exclude", "a(b"},
       "invalid argument \"a(b\" for \"--exclude\" flag: missing ): a(b"},
      {{"--exclude-path", "docs/[a"},
       "invalid argument \"docs/[a\" for \"--exclude-path\" flag: not a valid path pattern"},
      {{"--retries=-1"},
       "invalid argument \"-1\" for \"--retries\" flag: want a count from 0 to 100"},
      {{"--retries", "101"},
       "invalid argument \"101\" for \"--retries\" flag: want a count from 0 to 100"},
  };
  // Both commands take these flags and must word the error alike; only the usage line after it
  // differs.
  for (const char* command : {"check", "run"}) {
    for (const auto& c : cases) {
      std::vector<std::string> args{command};
      args.insert(args.end(), c.flags.begin(), c.flags.end());
      const ProcessResult r = RunKorvel(args, dir.Path());
      EXPECT_EQ(r.exitCode, 1);
      // Compares just the beginning, as the rest of the usage text follows.
      EXPECT_TRUE(
          r.err.starts_with(fmt::format("Error: {}\nUsage:\n  korvel {}", c.error, command)))
          << r.err;
    }
  }
}

TEST(Exclude, FlagsAddToTheIgnoreFile) {
  const HttpServer server(LocalRoutes());
  TempDir dir;
  dir.Write(".korvelignore", R"({"ignorePaths": ["vendor"], "ignoreURLs": ["/missing/ignored"]})");
  // The ignore file already drops /missing/ignored and the vendor directory, so these links show
  // up in none of the counts below.
  dir.Write("a.md", server.URL("/ok/a") + "\n" + server.URL("/missing/ignored") + "\n" +
                        server.URL("/missing/flagged?x=1") + "\n");
  dir.Write("vendor/v.md", server.URL("/missing/vendor") + "\n");
  dir.Write("docs/old/o.md", server.URL("/missing/old") + "\n");
  dir.Write("docs/new.md", server.URL("/ok/new") + "\n" + server.URL("/missing/old") + "\n");
  dir.Write("notes.txt", server.URL("/boom/txt") + "\n");
  // Five distinct URLs remain without flags: /ok/a, /missing/flagged?x=1, /missing/old, /ok/new
  // and /boom/txt. /missing/old stands in two files but counts once. Excluding docs/old therefore
  // does not remove it, as docs/new.md still has it; only /boom/txt goes with *.txt, leaving 4
  // URLs with 2 failed.
  const struct {
    std::vector<std::string> flags;
    std::string summary;
  } cases[] = {
      {{}, "Checked 5 URLs: 2 OK, 3 failed"},
      {{"--exclude", R"(flagged\?x=1$)"}, "Checked 4 URLs: 2 OK, 2 failed"},
      // Unanchored, and repeatable.
      {{"--exclude", "missing", "--exclude=boom"}, "Checked 2 URLs: 2 OK, 0 failed"},
      // A directory name, and a pattern; a URL that another file still refers to stays.
      {{"--exclude-path", "docs/old", "--exclude-path", "*.txt"}, "Checked 4 URLs: 2 OK, 2 failed"},
      {{"--exclude-path", "docs/", "--exclude", "flagged"}, "Checked 2 URLs: 1 OK, 1 failed"},
  };
  for (const auto& c : cases) {
    // Failed links would otherwise make the exit code 1 and hide whether the run itself went well.
    std::vector<std::string> args{"check", "--fail-on-failures=false"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ProcessResult r = RunKorvel(args, dir.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(SummaryLine(r.out), c.summary) << fmt::format("{}", fmt::join(c.flags, " "));
  }
}

// /to/<path> redirects to http://<host of the query>:<port><path>; /h... answers 200.
std::vector<Route> RedirectRoutes(int port) {
  return {
      {"GET", "/h.*",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content("ok\n", "text/plain");
       }},
      {"GET", "/to/(.*)",
       [port](const httplib::Request& req, httplib::Response& res) {
         res.status = 302;
         res.set_header("Location", fmt::format("http://{}:{}/{}", req.get_param_value("host"),
                                                port, req.matches[1].str()));
       }},
  };
}

TEST(Header, GoesToItsHostAloneAndNeverAfterARedirectToAnotherHost) {
  // The server answers; a second one redirects to it, under the host name the query asks for.
  const HttpServer server(RedirectRoutes(0));
  // The port is known only once the first server exists, so the redirector has to come second. The
  // 0 given to the first one is not used, as no link here asks it for a /to/ path.
  const int port = server.Port();
  const HttpServer redirector(RedirectRoutes(port));
  const std::string self = fmt::format("http://127.0.0.1:{}", port);
  const std::string via = fmt::format("http://127.0.0.1:{}", redirector.Port());
  TempDir dir;
  dir.Write("a.md", self + "/h/direct\n" + via + "/to/h/away?host=localhost\n" + via +
                        "/to/h/back?host=127.0.0.1\n");
  // One header of each kind: bound to the first host, meant for every host, replacing a default,
  // and bound to the host that is reached only by redirect.
  const ProcessResult r =
      RunKorvel({"check", "--debug", "--json-out", "out.json", "--md-out", "out.md", "--header",
                 "127.0.0.1=Authorization: Bearer s3cret-token", "--header", "X-All: every-one",
                 "--header", "User-Agent: probe/1", "--header", "localhost=X-Local: no"},
                dir.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const struct {
    std::string path;
    std::string authorization;  // "" for none
  } cases[] = {
      {"/h/direct", "Bearer s3cret-token"},
      {"/h/away", ""},  // after a redirect to another host, whose own header is not sent either
      {"/h/back", "Bearer s3cret-token"},  // the same host on another port
  };
  for (const auto& c : cases) {
    // Without this flag a path that was never requested would skip every check in the loop and
    // pass.
    bool seen = false;
    for (const SeenRequest& req : server.Seen()) {
      if (req.path != c.path) continue;
      seen = true;
      EXPECT_EQ(req.Header("Authorization"), c.authorization) << c.path;
      EXPECT_EQ(req.Header("X-All"), "every-one") << c.path;
      EXPECT_EQ(req.Header("User-Agent"), "probe/1") << c.path;
      // A count of 1 shows that the given User-Agent takes the place of the default instead of
      // being sent beside it.
      EXPECT_EQ(req.headers.count("User-Agent"), 1u) << c.path;
      EXPECT_EQ(req.headers.count("X-Local"), 0u) << c.path;
    }
    EXPECT_TRUE(seen) << c.path;
  }
  // The first request of the redirected exchanges went to 127.0.0.1 and carried it.
  for (const SeenRequest& req : redirector.Seen()) {
    EXPECT_EQ(req.Header("Authorization"), "Bearer s3cret-token") << req.target;
  }
  // --debug is on, so the debug lines are searched for the token along with the error output and
  // both report files.
  for (const std::string& text :
       {r.out, r.err, ReadFile(dir.Path() / "out.json"), ReadFile(dir.Path() / "out.md")}) {
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  }
}

TEST(Header, ACredentialWithoutAHostOrAMalformedHeaderIsAUsageErrorThatHidesTheValue) {
  TempDir dir;
  // The lower-case cookie shows that names are matched without regard to case and repeated as
  // typed. An argument with no colon cannot be split into name and value, so the message gives
  // only the expected form.
  const struct {
    std::string flag;
    std::string error;
  } cases[] = {
      {"Authorization: Bearer s3cret",
       "Authorization needs a host (HOST=Authorization:VALUE sends it to that host alone)"},
      {"cookie:s3cret=1", "cookie needs a host (HOST=cookie:VALUE sends it to that host alone)"},
      {"Proxy-Authorization:Basic s3cret",
       "Proxy-Authorization needs a host (HOST=Proxy-Authorization:VALUE sends it to that host "
       "alone)"},
      {"s3cret", "want [HOST=]NAME:VALUE"},
      {"Bad Name:s3cret", "want a header name before \":\""},
      {"=X:s3cret", "want a host name before \"=\""},
  };
  for (const auto& c : cases) {
    const ProcessResult r = RunKorvel({"check", "--header", c.flag}, dir.Path());
    EXPECT_EQ(r.exitCode, 1);
    // Unlike the errors of the other flags, this one does not quote the argument, since that would
    // print the value.
    EXPECT_TRUE(r.err.starts_with(
        fmt::format("Error: invalid argument for \"--header\" flag: {}\nUsage:", c.error)))
        << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  }
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> LinesStartingWith(const std::string& text, std::string_view prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

// When each request to a path arrived, in order.
class Arrivals {
 public:
  void Note(const std::string& path) {
    // Handlers run on the server's threads while the test body may be reading the times.
    const std::lock_guard lock(mu_);
    at_[path].push_back(std::chrono::steady_clock::now());
  }
  // Returns a copy, so the caller can use it after the lock is released. A path with no requests
  // gives an empty list.
  std::vector<std::chrono::steady_clock::time_point> Of(const std::string& path) const {
    const std::lock_guard lock(mu_);
    const auto it = at_.find(path);
    return it == at_.end() ? std::vector<std::chrono::steady_clock::time_point>{} : it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> at_;
};

// /flaky answers 503 twice, then 200; /limited answers 429 with Retry-After: 2 once, then 200;
// every other path 200.
std::vector<Route> RetryRoutes(Arrivals& arrivals) {
  return {{"GET", "/.*", [&arrivals](const httplib::Request& req, httplib::Response& res) {
             // Noted before counting, so tries includes the current request and starts at 1:
             // /flaky fails on tries 1 and 2 and passes on 3.
             arrivals.Note(req.path);
             const std::size_t tries = arrivals.Of(req.path).size();
             if (req.path == "/flaky" && tries <= 2) {
               res.status = 503;
             } else if (req.path == "/limited" && tries == 1) {
               res.status = 429;
               res.set_header("Retry-After", "2");
             } else {
               res.set_content("ok\n", "text/plain");
             }
           }}};
}

TEST(Retries, AFlakyLinkPassesWithEnoughTriesAndEachRetryIsADebugLine) {
  // N retries allow N + 1 requests, and /flaky needs three. With 2 the last one passes; with 1 or
  // 0 the run stops while the answer is still 503.
  const struct {
    std::string retries;
    int exitCode;
    std::string summary;
    std::size_t requests;
  } cases[] = {
      {"2", 0, "Checked 1 URLs: 1 OK, 0 failed", 3},
      {"1", 1, "Checked 1 URLs: 0 OK, 1 failed", 2},
      {"0", 1, "Checked 1 URLs: 0 OK, 1 failed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retries);
    // Fresh for each case, because the answer of /flaky depends on the earlier requests. Declared
    // before the server, whose handlers hold a reference to it, so that it is destroyed after it.
    Arrivals arrivals;
    const HttpServer server(RetryRoutes(arrivals));
    TempDir dir;
    dir.Write("a.md", server.URL("/flaky") + "\n");
    const ProcessResult r = RunKorvel({"check", "--debug", "--retries", c.retries}, dir.Path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(SummaryLine(r.out), c.summary);
    EXPECT_EQ(arrivals.Of("/flaky").size(), c.requests);
    const std::vector<std::string> retries = LinesStartingWith(r.out, "::debug:: Retrying ");
    // The first request is not a retry, so there is one line fewer than requests.
    ASSERT_EQ(retries.size(), c.requests - 1) << r.out;
    // Retry lines start at try 2: with --retries 2 they read "try 2 of 3" and "try 3 of 3". The
    // text after "in", the delay, is left unchecked.
    for (std::size_t i = 0; i < retries.size(); ++i) {
      EXPECT_TRUE(retries[i].starts_with(fmt::format("::debug:: Retrying {} (try {} of {}) in ",
                                                     server.URL("/flaky"), i + 2,
                                                     std::stoi(c.retries) + 1)))
          << retries[i];
    }
  }
}

TEST(Retries, RetryAfterHoldsTheOtherLinksOfItsHostButNotThoseOfAnother) {
  Arrivals arrivals[2];
  const HttpServer servers[2] = {HttpServer(RetryRoutes(arrivals[0])),
                                 HttpServer(RetryRoutes(arrivals[1]))};
  // One slot, and the limited host's links first in the sorted list: the other host's links can
  // only go before the limited host's second link by going while that host is held.
  const int first = servers[0].URL("/") < servers[1].URL("/") ? 0 : 1;
  const HttpServer& limited = servers[first];
  const HttpServer& other = servers[1 - first];
  const Arrivals& limitedHost = arrivals[first];
  const Arrivals& otherHost = arrivals[1 - first];
  TempDir dir;
  dir.Write("a.md", limited.URL("/limited") + "\n" + limited.URL("/next") + "\n" +
                        other.URL("/one") + "\n" + other.URL("/two") + "\n");
  const ProcessResult r =
      RunKorvel({"check", "--debug", "--retries", "1", "--concurrency", "1"}, dir.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(SummaryLine(r.out), "Checked 4 URLs: 4 OK, 0 failed");
  // /limited is the one link retried. /next has to wait but is not a failed try, so it adds no
  // line.
  EXPECT_EQ(LinesStartingWith(r.out, "::debug:: Retrying ").size(), 1u) << r.out;
  // at() throws when a request did not arrive, which fails the test instead of reading past the
  // end.
  const auto first429 = limitedHost.Of("/limited").at(0);
  const auto retried = limitedHost.Of("/limited").at(1);
  const auto next = limitedHost.Of("/next").at(0);
  // The bound lies 100 ms below the 2 seconds of Retry-After, so a gap of 1950 ms passes and one
  // of 1 second fails.
  EXPECT_GE(retried - first429, std::chrono::milliseconds(1900));
  // /next never got a 429 itself; it waits because its host is held.
  EXPECT_GE(next - first429, std::chrono::milliseconds(1900));
  for (const std::string path : {"/one", "/two"}) {
    ASSERT_EQ(otherHost.Of(path).size(), 1u) << path;
    // Earlier than both later requests to the limited host, so the single slot was free for other
    // hosts during the wait.
    EXPECT_LT(otherHost.Of(path)[0], std::min(retried, next)) << path;
  }
}

}  // namespace
}  // namespace korvel::testing
