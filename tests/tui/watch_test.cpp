#include "tui/watch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "support/temp_dir.h"
#include "tui/app_loop.h"

namespace korvel::tui {
namespace {

using korvel::testing::TempDir;
namespace fs = std::filesystem;

std::string changed(const Msg& msg) {
  if (const auto* c = std::any_cast<fileChangedMsg>(&msg)) return c->path;
  if (const auto* e = std::any_cast<watchErrorMsg>(&msg)) return "error: " + e->err.message;
  return msg.has_value() ? "other message" : "no message";
}

// Arms a watch on the tree, does `act` and then writes `sentinel`: since events arrive in
// order, the change reported is the first write that counted.
std::string firstChange(const watchSpec& spec, const std::function<void()>& act,
                        const fs::path& sentinel) {
  auto armed = armedWatch::Arm(spec);
  if (!armed) return "error: " + armed.error().message;
  act();
  std::ofstream(sentinel) << "sentinel";
  return changed(armed->Wait({}));
}

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("tree/a.md", "a");
    dir.Write("tree/docs/b.md", "b");
    dir.Write("tree/.hidden/c.md", "c");
    dir.Write("tree/notes.txt", "n");
  }
  std::string root() const { return (dir.path() / "tree").string(); }
  fs::path at(const char* rel) const { return dir.path() / "tree" / rel; }

  TempDir dir;
};

TEST_F(WatchTest, AWriteIsOneChange) {
  const watchSpec spec{root(), {"**/*"}, {}, {}};
  for (const char* rel : {"a.md", "docs/b.md", ".hidden/c.md"}) {
    EXPECT_EQ(firstChange(
                  spec, [&] { std::ofstream(at(rel), std::ios::app) << "more"; }, at("a.md")),
              root() + "/" + rel);
  }
}

TEST_F(WatchTest, CreateRemoveRenameAndAttributesAreNoChange) {
  const watchSpec spec{root(), {"**/*"}, {}, {}};
  const std::pair<const char*, std::function<void()>> acts[] = {
      {"create", [&] { std::ofstream(at("new.md")).close(); }},
      {"remove", [&] { fs::remove(at("notes.txt")); }},
      {"rename", [&] { fs::rename(at("docs/b.md"), at("docs/moved.md")); }},
      {"chmod", [&] { fs::permissions(at("a.md"), fs::perms::owner_all); }},
      {"mkdir", [&] { fs::create_directory(at("fresh")); }},
  };
  for (const auto& [name, act] : acts) {
    EXPECT_EQ(firstChange(spec, act, at("a.md")), root() + "/a.md") << name;
  }
}

TEST_F(WatchTest, PatternsSelectTheWritesThatCount) {
  const watchSpec spec{root(), {"docs/*.md"}, {}, {}};
  EXPECT_EQ(firstChange(
                spec, [&] { std::ofstream(at("a.md")) << "x"; }, at("docs/b.md")),
            root() + "/docs/b.md");
  // A malformed pattern matches nothing; the other patterns still do.
  const watchSpec malformed{root(), {"[", "*.txt"}, {}, {}};
  EXPECT_EQ(firstChange(
                malformed, [&] { std::ofstream(at("a.md")) << "x"; }, at("notes.txt")),
            root() + "/notes.txt");
}

TEST_F(WatchTest, IgnoreFileWritesAlwaysCount) {
  dir.Write("tree/docs/.korvelignore", "{}");
  const watchSpec spec{root(), {"*.txt"}, {}, {}};
  EXPECT_EQ(firstChange(
                spec, [&] { std::ofstream(at("docs/.korvelignore")) << "{ }"; }, at("notes.txt")),
            root() + "/docs/.korvelignore");
}

TEST_F(WatchTest, TheModesOwnFilesAreNoChange) {
  korvel::testing::ScopedCwd cwd(at("."));
  model m;
  m.rootPath = ".";
  m.globs = {"**/*"};
  // Spelled differently from the events' paths: the resolved paths are compared. The report
  // takes its default name, results.md.
  m.jsonOut = "docs/../out.json";
  const watchSpec spec = watchSpecOf(m);
  EXPECT_EQ(firstChange(
                spec,
                [&] {
                  std::ofstream("out.json") << "null";
                  std::ofstream("results.md") << "report";
                  std::ofstream("other.json") << "counts";
                },
                at("a.md")),
            "other.json");
}

TEST_F(WatchTest, AFileRootWatchesOnlyTheIgnoreFilesDirectory) {
  dir.Write(".korvelignore", "{}");
  dir.Write("other.txt", "o");
  // Relative roots climb no higher than the working directory, so run from the temp dir.
  korvel::testing::ScopedCwd cwd(dir.path());
  const watchSpec spec{"tree/a.md", {}, {}, {}};
  EXPECT_EQ(
      firstChange(
          spec, [&] { std::ofstream(at("a.md")) << "not watched"; }, dir.path() / "other.txt"),
      "other.txt");
}

TEST_F(WatchTest, FailuresAreWatchErrors) {
  EXPECT_EQ(changed(watchOnce(watchSpec{(dir.path() / "missing").string(), {}, {}, {}}, {})),
            "error: lstat " + (dir.path() / "missing").string() + ": no such file or directory");
  if (::geteuid() != 0) {
    fs::permissions(at("docs"), fs::perms::none);
    EXPECT_EQ(changed(watchOnce(watchSpec{root(), {}, {}, {}}, {})),
              "error: open " + root() + "/docs: permission denied");
    fs::permissions(at("docs"), fs::perms::owner_all);
  }
}

TEST_F(WatchTest, StoppingEndsTheWaitWithoutAMessage) {
  std::stop_source stop;
  Msg msg = fileChangedMsg{"placeholder"};
  std::jthread waiter([&] { msg = watchOnce(watchSpec{root(), {}, {}, {}}, stop.get_token()); });
  stop.request_stop();
  waiter.join();
  EXPECT_FALSE(msg.has_value());
}

TEST_F(WatchTest, ArmingAWatcherEndsTheOneBefore) {
  model m;
  m.rootPath = root();
  m.globs = {"**/*"};
  const Cmd first = startWatcher(m);
  const Cmd second = startWatcher(m);
  EXPECT_FALSE(first(std::stop_token{}).has_value());
  // The last one armed still watches: a write reaches it.
  const Msg msg = testing::runWhileWriting(second, [&] { std::ofstream(at("a.md")) << "x"; });
  EXPECT_EQ(changed(msg), root() + "/a.md");
}

}  // namespace
}  // namespace korvel::tui
