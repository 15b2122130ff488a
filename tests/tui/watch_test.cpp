/*
 * Tests the file watcher with real writes to a temporary tree. Most tests go through FirstChange:
 * an act that counts is reported itself, while an ignored one lets the sentinel written after it
 * come through, so silence is proved without waiting for a timeout. The remaining tests cover
 * arming errors, stopping a wait, and a new watcher taking over from the one before.
 */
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

// Turns any message into one string, so a single comparison covers a path, an error and no
// message, and a failed check prints what came instead.
std::string Changed(const Msg& msg) {
  if (const auto* c = std::any_cast<fileChangedMsg>(&msg)) return c->path;
  if (const auto* e = std::any_cast<watchErrorMsg>(&msg)) return "error: " + e->err.message;
  return msg.has_value() ? "other message" : "no message";
}

// Arms a watch on the tree, does `act` and then writes `sentinel`: since events arrive in
// order, the change reported is the first write that counted.
std::string FirstChange(const WatchSpec& spec, const std::function<void()>& act,
                        const fs::path& sentinel) {
  // Arming must come before the act, since a watch does not report what happened earlier.
  auto armed = ArmedWatch::Arm(spec);
  if (!armed) return "error: " + armed.error().message;
  act();
  std::ofstream(sentinel) << "sentinel";
  // No stop is ever requested here, so the sentinel has to be a file that counts under the spec;
  // otherwise the wait would not end.
  return Changed(armed->Wait({}));
}

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("tree/a.md", "a");
    dir_.Write("tree/docs/b.md", "b");
    dir_.Write("tree/.hidden/c.md", "c");
    dir_.Write("tree/notes.txt", "n");
  }
  std::string Root() const { return (dir_.Path() / "tree").string(); }
  fs::path At(const char* rel) const { return dir_.Path() / "tree" / rel; }

  TempDir dir_;
};

TEST_F(WatchTest, AWriteIsOneChange) {
  const WatchSpec spec{Root(), {"**/*"}, {}, {}};
  // The third path shows that a directory whose name starts with a dot is watched like the others.
  for (const char* rel : {"a.md", "docs/b.md", ".hidden/c.md"}) {
    EXPECT_EQ(FirstChange(
                  spec, [&] { std::ofstream(At(rel), std::ios::app) << "more"; }, At("a.md")),
              Root() + "/" + rel);
  }
}

TEST_F(WatchTest, CreateRemoveRenameAndAttributesAreNoChange) {
  const WatchSpec spec{Root(), {"**/*"}, {}, {}};
  // These acts change names, entries or permissions but write no content. The new file is closed
  // without a byte written, so it remains a mere creation.
  const std::pair<const char*, std::function<void()>> acts[] = {
      {"create", [&] { std::ofstream(At("new.md")).close(); }},
      {"remove", [&] { fs::remove(At("notes.txt")); }},
      {"rename", [&] { fs::rename(At("docs/b.md"), At("docs/moved.md")); }},
      {"chmod", [&] { fs::permissions(At("a.md"), fs::perms::owner_all); }},
      {"mkdir", [&] { fs::create_directory(At("fresh")); }},
  };
  // The acts add up on one tree, with a fresh watch for each. None of them removes a.md, which the
  // sentinel needs.
  for (const auto& [name, act] : acts) {
    EXPECT_EQ(FirstChange(spec, act, At("a.md")), Root() + "/a.md") << name;
  }
}

TEST_F(WatchTest, PatternsSelectTheWritesThatCount) {
  // Patterns are matched against the path below the root, so a.md at the top is passed over and
  // docs/b.md counts.
  const WatchSpec spec{Root(), {"docs/*.md"}, {}, {}};
  EXPECT_EQ(FirstChange(
                spec, [&] { std::ofstream(At("a.md")) << "x"; }, At("docs/b.md")),
            Root() + "/docs/b.md");
  // A malformed pattern matches nothing; the other patterns still do.
  const WatchSpec malformed{Root(), {"[", "*.txt"}, {}, {}};
  EXPECT_EQ(FirstChange(
                malformed, [&] { std::ofstream(At("a.md")) << "x"; }, At("notes.txt")),
            Root() + "/notes.txt");
}

TEST_F(WatchTest, IgnoreFileWritesAlwaysCount) {
  // Made before the watch is armed, so that the act is a write to an existing file.
  dir_.Write("tree/docs/.korvelignore", "{}");
  // The pattern does not match the ignore file, so the report can only come from the special rule
  // for its name.
  const WatchSpec spec{Root(), {"*.txt"}, {}, {}};
  EXPECT_EQ(FirstChange(
                spec, [&] { std::ofstream(At("docs/.korvelignore")) << "{ }"; }, At("notes.txt")),
            Root() + "/docs/.korvelignore");
}

TEST_F(WatchTest, TheModesOwnFilesAreNoChange) {
  // With the root "." the events' paths are relative to the working directory, which is also where
  // the default report name resolves.
  korvel::testing::ScopedCwd cwd(At("."));
  model m;
  m.rootPath = ".";
  m.globs = {"**/*"};
  // Spelled differently from the events' paths: the resolved paths are compared. The report
  // takes its default name, results.md.
  m.jsonOut = "docs/../out.json";
  const WatchSpec spec = WatchSpecOf(m);
  EXPECT_EQ(FirstChange(
                spec,
                [&] {
                  std::ofstream("out.json") << "null";
                  std::ofstream("results.md") << "report";
                  // Only the two output files are left out, not JSON files in general: this write
                  // is reported before the sentinel.
                  std::ofstream("other.json") << "counts";
                },
                At("a.md")),
            "other.json");
}

TEST_F(WatchTest, AFileRootWatchesOnlyTheIgnoreFilesDirectory) {
  dir_.Write(".korvelignore", "{}");
  dir_.Write("other.txt", "o");
  // Relative roots climb no higher than the working directory, so run from the temp dir.
  korvel::testing::ScopedCwd cwd(dir_.Path());
  // The ignore file lies one directory above the root's own, and that upper directory is the one
  // watched. With no patterns given, a write to other.txt still counts.
  const WatchSpec spec{"tree/a.md", {}, {}, {}};
  EXPECT_EQ(
      FirstChange(
          spec, [&] { std::ofstream(At("a.md")) << "not watched"; }, dir_.Path() / "other.txt"),
      "other.txt");
}

TEST_F(WatchTest, FailuresAreWatchErrors) {
  EXPECT_EQ(Changed(WatchOnce(WatchSpec{(dir_.Path() / "missing").string(), {}, {}, {}}, {})),
            "error: lstat " + (dir_.Path() / "missing").string() + ": no such file or directory");
  // The superuser is not held back by permission bits, so the directory would open and no error
  // would come.
  if (::geteuid() != 0) {
    fs::permissions(At("docs"), fs::perms::none);
    EXPECT_EQ(Changed(WatchOnce(WatchSpec{Root(), {}, {}, {}}, {})),
              "error: open " + Root() + "/docs: permission denied");
    // Restored so that the temporary tree can be deleted again.
    fs::permissions(At("docs"), fs::perms::owner_all);
  }
}

TEST_F(WatchTest, StoppingEndsTheWaitWithoutAMessage) {
  std::stop_source stop;
  // A value to begin with, so that the empty message checked below must have come from WatchOnce.
  Msg msg = fileChangedMsg{"placeholder"};
  std::jthread waiter([&] { msg = WatchOnce(WatchSpec{Root(), {}, {}, {}}, stop.get_token()); });
  // This may come before the watch is armed or while it waits; both must end without a message.
  stop.request_stop();
  // Joining first makes it certain that the other thread has finished writing msg before it is
  // read.
  waiter.join();
  EXPECT_FALSE(msg.has_value());
}

TEST_F(WatchTest, ArmingAWatcherEndsTheOneBefore) {
  model m;
  m.rootPath = Root();
  m.globs = {"**/*"};
  const Cmd first = startWatcher(m);
  const Cmd second = startWatcher(m);
  // The token passed here can never be stopped, so the call returns only because arming the second
  // watcher ended the first. The second command has not run yet, so startWatcher itself does this.
  EXPECT_FALSE(first(std::stop_token{}).has_value());
  // The last one armed still watches: a write reaches it.
  const Msg msg = testing::RunWhileWriting(second, [&] { std::ofstream(At("a.md")) << "x"; });
  EXPECT_EQ(Changed(msg), Root() + "/a.md");
}

}  // namespace
}  // namespace korvel::tui
