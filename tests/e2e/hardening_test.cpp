// A job's secrets and outputs under hostile input and failing services, end to end: one case
// per fault, each with the smallest tree that shows it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/local_server.h"
#include "e2e/process.h"
#include "support/eventually.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "web/certs.h"

namespace korvel::testing {
namespace {

// The environment of a pull-request job of repository o/r, pull request 7.
std::map<std::string, std::string> PullRequestJob(const TempDir& dir) {
  dir.Write("event.json", R"({"pull_request": {"number": 7}})");
  return {{"GITHUB_REPOSITORY", "o/r"},
          {"GITHUB_TOKEN", "s3cret-token"},
          {"GITHUB_EVENT_PATH", dir / "event.json"}};
}

TEST(Publishing, TheReportGoesToTheRunnersApiWithItsPath) {
  TempDir dir;
  const web::testing::LocalPKI pki(dir.Path());
  const HttpServer links(LocalRoutes());
  const HttpServer api(
      {{"GET", "/api/v3/repos/o/r/issues/7/comments",
        [](const httplib::Request&, httplib::Response& res) {
          res.set_content(R"([{"id": 3, "body": "<!-- korvel-report -->\nold"}])",
                          "application/json");
        }},
       {"POST", "/api/v3/repos/o/r/issues/7/comments",
        [](const httplib::Request&, httplib::Response& res) { res.status = 201; }},
       {"DELETE", "/api/v3/repos/o/r/issues/comments/3",
        [](const httplib::Request&, httplib::Response& res) { res.status = 204; }}},
      pki.valid);
  dir.Write("tree/a.md", links.URL("/missing") + "\n");
  std::map<std::string, std::string> env = PullRequestJob(dir);
  env["GITHUB_API_URL"] = api.URL("/api/v3/");
  env["SSL_CERT_FILE"] = pki.caFile;

  const ProcessResult r = RunKorvel({"check", "tree"}, dir.Path(), env);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::vector<SeenRequest> seen = api.Seen();
  ASSERT_EQ(seen.size(), 3u) << r.out;
  EXPECT_EQ(seen[0].target, "/api/v3/repos/o/r/issues/7/comments?per_page=100");
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "POST /api/v3/repos/o/r/issues/7/comments");
  EXPECT_EQ(seen[2].method + " " + seen[2].path, "DELETE /api/v3/repos/o/r/issues/comments/3");
  for (const SeenRequest& s : seen) EXPECT_EQ(s.Header("Authorization"), "Bearer s3cret-token");
  EXPECT_NE(nlohmann::json::parse(seen[1].body).at("body").get<std::string>().find("/missing"),
            std::string::npos);
  EXPECT_EQ(r.out.find("::warning::"), std::string::npos) << r.out;
}

TEST(Passwords, ShownMaskedInEveryOutputWhileTheRequestUsesThem) {
  TempDir dir;
  const web::testing::LocalPKI pki(dir.Path());
  std::vector<Route> routes = LocalRoutes();
  routes.push_back({"GET", "/loop", [](const httplib::Request&, httplib::Response& res) {
                      res.set_redirect("/loop");
                    }});
  const HttpServer links(std::move(routes));
  const HttpServer api(
      {{"GET", "/api/v3/repos/o/r/issues/7/comments",
        [](const httplib::Request&, httplib::Response& res) {
          res.set_content("[]", "application/json");
        }},
       {"POST", "/api/v3/repos/o/r/issues/7/comments",
        [](const httplib::Request&, httplib::Response& res) { res.status = 201; }}},
      pki.valid);
  // The status shows in the one failure's entry, the URL of the exchange in the other's message.
  auto withPassword = [&](std::string_view path) {
    return "http://user:pa55word@" + links.URL(path).substr(std::string_view("http://").size());
  };
  dir.Write("tree/a.md", withPassword("/missing") + "\n" + withPassword("/loop") + "\n");
  std::map<std::string, std::string> env = PullRequestJob(dir);
  env["GITHUB_API_URL"] = api.URL("/api/v3/");
  env["SSL_CERT_FILE"] = pki.caFile;

  const ProcessResult r = RunKorvel(
      {"check", "--annotate", "--debug", "--json-out", "out.json", "--md-out", "report.md", "tree"},
      dir.Path(), env);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::vector<SeenRequest> posted = api.Seen();
  ASSERT_EQ(posted.size(), 2u) << r.out;
  const std::string comment = nlohmann::json::parse(posted[1].body).at("body").get<std::string>();
  const std::pair<std::string, std::string> outputs[] = {
      {"output", r.out + r.err},
      {"JSON file", ReadFile(dir.Path() / "out.json")},
      {"report", ReadFile(dir.Path() / "report.md")},
      {"comment", comment}};
  for (const auto& [name, text] : outputs) {
    EXPECT_EQ(text.find("pa55word"), std::string::npos) << name << ":\n" << text;
    EXPECT_NE(text.find("http://user:***@127.0.0.1:"), std::string::npos) << name << ":\n" << text;
  }
  EXPECT_NE(
      r.out.find("user:***@127.0.0.1:" + std::to_string(links.Port()) + "/loop\": stopped after"),
      std::string::npos)
      << r.out;
  // Basic credentials of user:pa55word.
  for (const SeenRequest& s : links.Seen()) {
    EXPECT_EQ(s.Header("Authorization"), "Basic dXNlcjpwYTU1d29yZA==") << s.target;
  }
}

TEST(Links, ReadOnlyWhenTheirTargetLiesInsideTheRoot) {
  const HttpServer links(LocalRoutes());
  TempDir dir;
  dir.Write("home/.git-credentials", links.URL("/missing-secret") + "\n");
  dir.Write("tree/real.md", links.URL("/missing-here") + "\n");
  std::filesystem::create_symlink("real.md", dir / "tree/alias.md");
  std::filesystem::create_symlink("../home/.git-credentials", dir / "tree/x.md");
  // Every link on the way is resolved: a link inside that leads out is outside.
  std::filesystem::create_symlink("x.md", dir / "tree/y.md");
  const ProcessResult r =
      RunKorvel({"check", "--debug", "--json-out", "out.json", "tree"}, dir.Path());
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_EQ(links.Count("/missing-secret"), 0);
  const nlohmann::json failures = nlohmann::json::parse(ReadFile(dir.Path() / "out.json"));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].at("sources"), nlohmann::json({"tree/alias.md|1|1", "tree/real.md|1|1"}));
  for (const char* link : {"tree/x.md", "tree/y.md"}) {
    EXPECT_NE(r.out.find(std::string("::debug:: Not following symbolic link to a target outside "
                                     "the root: ") +
                         link + "\n"),
              std::string::npos)
        << r.out;
  }
}

TEST(DebugLines, EveryFileOrDirectoryLeftUnreadIsToldOnceAndOnlyUnderDebug) {
  const HttpServer links(LocalRoutes());
  TempDir dir;
  dir.Write("tree/a.md", links.URL("/ok") + "\n");
  dir.Write("tree/big.md", links.URL("/missing-big") + "\n" + std::string(2097152, 'x'));
  // "http" in UTF-16, little-endian with its byte order mark.
  dir.Write("tree/utf16.md", std::string("\xff\xfeh\0t\0t\0p\0", 10));
  dir.Write("tree/closed/b.md", links.URL("/missing-closed") + "\n");
  std::filesystem::create_symlink("gone.md", dir / "tree/broken.md");
  ASSERT_EQ(::chmod((dir / "tree/closed").c_str(), 0), 0);
  // Read regardless of permissions when privileged.
  const bool privileged = ::geteuid() == 0;

  const ProcessResult quiet = RunKorvel({"check", "tree"}, dir.Path());
  const ProcessResult r = RunKorvel({"check", "--debug", "tree"}, dir.Path());
  ::chmod((dir / "tree/closed").c_str(), 0755);
  EXPECT_EQ(r.exitCode, privileged ? 1 : 0) << r.err;
  EXPECT_EQ(quiet.out.find("::debug::"), std::string::npos) << quiet.out;
  EXPECT_EQ(links.Count("/missing-big"), 0);
  std::vector<std::string> told = {
      "::debug:: Skipping file that cannot be read: tree/broken.md\n",
      "::debug:: Skipping file over the size limit of 2097152 bytes: tree/big.md\n",
      "::debug:: Skipping binary file (it holds NUL bytes, as UTF-16 text does): tree/utf16.md\n"};
  if (!privileged)
    told.push_back("::debug:: Skipping directory that cannot be read: tree/closed\n");
  for (const std::string& line : told) {
    const std::size_t at = r.out.find(line);
    EXPECT_NE(at, std::string::npos) << line << r.out;
    EXPECT_EQ(r.out.find(line, at + 1), std::string::npos) << line << r.out;
  }
}

// Starts korvel in cwd with standard input, output and error closed; its process id.
pid_t StartKorvelWithoutStandardDescriptors(std::vector<std::string> args,
                                            const std::filesystem::path& cwd) {
  args.insert(args.begin(), KORVEL_BIN);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

TEST(StandardDescriptors, ClosedOnesAreOpenOnDevNullWhileTheRunWorks) {
  // Closed, they would be taken by the run's own sockets, and the progress lines written into
  // the check loops' wake-up sockets.
  const HttpServer links(
      {{"GET", "/slow", [](const httplib::Request&, httplib::Response& res) { res.status = 404; },
        std::chrono::milliseconds(1500)}});
  TempDir dir;
  dir.Write("a.md", links.URL("/slow") + "\n");
  const pid_t pid = StartKorvelWithoutStandardDescriptors(
      {"check", "--debug", "--json-out", "out.json", "a.md"}, dir.Path());
  ASSERT_GT(pid, 0);
  // The link is being checked: every loop and its sockets are there.
  EXPECT_TRUE(Eventually([&] { return links.Count("/slow") > 0; }));
  for (int fd = 0; fd <= 2; ++fd) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(
        std::filesystem::path("/proc") / std::to_string(pid) / "fd" / std::to_string(fd), ec);
    EXPECT_EQ(target, "/dev/null") << fd << " " << ec.message();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(nlohmann::json::parse(ReadFile(dir.Path() / "out.json")).size(), 1u);
}

TEST(Outputs, ReplacedWholeKeepingTheirModeNeverThroughALinkNeverOneForTheOther) {
  const HttpServer links(LocalRoutes());
  TempDir dir;
  dir.Write("tree/a.md", links.URL("/missing") + "\n");
  dir.Write("report.md", "last good\n");
  ASSERT_EQ(::chmod((dir / "report.md").c_str(), 0600), 0);
  const ProcessResult written = RunKorvel({"check", "--md-out", "report.md", "tree"}, dir.Path());
  EXPECT_EQ(written.exitCode, 1) << written.err;
  EXPECT_NE(ReadFile(dir.Path() / "report.md").find("/missing"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "report.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A link planted where the file goes does not carry the write elsewhere.
  dir.Write("secret", "keep\n");
  std::filesystem::create_symlink(dir / "secret", dir / "out.json");
  const ProcessResult linked = RunKorvel({"check", "--json-out", "out.json", "tree"}, dir.Path());
  EXPECT_EQ(linked.exitCode, 1);
  EXPECT_EQ(linked.err, "Error: out.json: is a symbolic link; not writing through it\n");
  EXPECT_EQ(ReadFile(dir.Path() / "secret"), "keep\n");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / "out.json"));

  const ProcessResult same =
      RunKorvel({"check", "--json-out", "o", "--md-out", "./o", "tree"}, dir.Path());
  EXPECT_EQ(same.exitCode, 1);
  EXPECT_TRUE(
      same.err.starts_with("Error: --json-out and --md-out name the same file (./o)\n"
                           "Usage:\n"))
      << same.err;
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "o"));
}

}  // namespace
}  // namespace korvel::testing
