#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/local_server.h"
#include "e2e/process.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace korvel::testing {
namespace {

constexpr std::string_view kPage =
    "<!doctype html><h1 id=\"intro\">Intro</h1><a name=\"legacy\"></a><p id=\"caf\xc3\xa9\">";

std::vector<Route> PageRoutes() {
  std::vector<Route> routes = LocalRoutes();
  routes.push_back({"GET", "/page", [](const httplib::Request&, httplib::Response& res) {
                      res.set_content(std::string(kPage), "text/html; charset=utf-8");
                    }});
  routes.push_back({"GET", "/plain", [](const httplib::Request&, httplib::Response& res) {
                      res.set_content("<p id=\"x\">", "text/plain");
                    }});
  routes.push_back({"GET", "/moved", [](const httplib::Request&, httplib::Response& res) {
                      res.set_redirect("/page", 301);
                    }});
  // Past the size a page is read to: its names are not known, and nothing fails on them.
  routes.push_back({"GET", "/huge", [](const httplib::Request&, httplib::Response& res) {
                      res.set_content(std::string(5 << 20, ' ') + "<p id=\"end\">", "text/html");
                    }});
  return routes;
}

using Failure = std::tuple<std::string, int, std::string>;

std::vector<Failure> Failures(const std::filesystem::path& json) {
  std::vector<Failure> out;
  const nlohmann::json doc = nlohmann::json::parse(ReadFile(json));
  if (doc.is_null()) return out;
  for (const auto& r : doc) out.emplace_back(r["url"], r["status"], r["error"]);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Fragments, EachUrlIsCheckedAgainstTheIdsAndNamesOfItsResourcesOnePage) {
  const HttpServer server(PageRoutes());
  TempDir dir;
  const std::string page = server.URL("/page");
  const std::vector<std::string> urls = {
      page,
      page + "#intro",
      page + "#legacy",
      page + "#caf%C3%A9",
      page + "#nope",
      page + "#:~:text=Intro",
      page + "#intro:~:text=Intro",
      server.URL("/plain#nope"),
      server.URL("/moved#intro"),
      server.URL("/moved#gone"),
      server.URL("/missing#intro"),
      server.URL("/huge#nope"),
  };
  std::string doc;
  for (const std::string& url : urls) doc += url + "\n";
  dir.Write("docs/a.md", doc);

  const ProcessResult checked =
      RunKorvel({"check", "docs", "--check-fragments", "--json-out", "on.json"}, dir.Path());
  EXPECT_EQ(checked.exitCode, 1) << checked.err;
  EXPECT_TRUE(checked.out.ends_with("Checked 12 URLs: 9 OK, 3 failed\n")) << checked.out;
  const std::vector<Failure> expected = {
      {server.URL("/missing#intro"), 404, ""},
      {server.URL("/moved#gone"), 200, "fragment not found: #gone"},
      {page + "#nope", 200, "fragment not found: #nope"},
  };
  std::vector<Failure> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Failures(dir.Path() / "on.json"), sorted);
  // The URLs that differ only in their fragment shared one request.
  // once for the page's own URLs, and once as the target of the redirect
  EXPECT_EQ(server.Count("/page"), 2);
  EXPECT_EQ(server.Count("/moved"), 1);
  EXPECT_EQ(server.Count("/huge"), 1);

  const ProcessResult plain = RunKorvel({"check", "docs", "--json-out", "off.json"}, dir.Path());
  EXPECT_EQ(plain.exitCode, 1) << plain.err;
  EXPECT_TRUE(plain.out.ends_with("Checked 12 URLs: 11 OK, 1 failed\n")) << plain.out;
  const std::vector<Failure> missingOnly = {{server.URL("/missing#intro"), 404, ""}};
  EXPECT_EQ(Failures(dir.Path() / "off.json"), missingOnly);
}

// GitHub renders a Markdown heading with its id behind "user-content-". The page is asked for
// through a proxy of the test's own, so that the name github.com is never looked up.
TEST(Fragments, AGitHubPageCountsItsUserContentIds) {
  const HttpServer proxy(
      {{"GET", "http://github.com/owner/repo", [](const httplib::Request&, httplib::Response& res) {
          res.set_content("<h2 id=\"user-content-setup\">Setup</h2>", "text/html");
        }}});
  TempDir dir;
  dir.Write("a.md",
            "http://github.com/owner/repo#setup\nhttp://github.com/owner/repo#user-content-setup\n"
            "http://github.com/owner/repo#gone\n");
  const ProcessResult r =
      RunKorvel({"check", "a.md", "--check-fragments", "--json-out", "out.json"}, dir.Path(),
                {{"http_proxy", proxy.URL("")},
                 {"HTTP_PROXY", proxy.URL("")},
                 {"no_proxy", ""},
                 {"NO_PROXY", ""}});
  EXPECT_EQ(r.exitCode, 1) << r.err << r.out;
  const std::vector<Failure> expected = {
      {"http://github.com/owner/repo#gone", 200, "fragment not found: #gone"}};
  EXPECT_EQ(Failures(dir.Path() / "out.json"), expected);
  EXPECT_EQ(proxy.Count("http://github.com/owner/repo"), 1);
}

}  // namespace
}  // namespace korvel::testing
