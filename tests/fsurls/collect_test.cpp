/*
 * Runs the two walks that collect URLs from a file tree and compares their maps, reported files
 * and debug lines with exact expectations. Small helpers build a tree in a temporary directory,
 * call a walk with empty ignore rules unless a test passes its own, and turn the result into
 * "path|line|column" texts. The plain walk names files relative to its root, the progress walk
 * relative to the working directory, so many tests change into the tree first. The last tests
 * compare the collected map with a direct extraction, and a run on several CPUs with a run on one.
 */
#include "fsurls/collect.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fsurls/collected_log.h"
#include "fsurls/extract.h"
#include "fsurls/ignore_fixture.h"
#include "support/read_file.h"

namespace korvel::fsurls {
namespace {

namespace fs = std::filesystem;
using korvel::testing::ScopedCwd;
using testing::CollectedLog;
using testing::GitRules;
using testing::StandardOutput;
using testing::TempDir;

// This is 2 * 1024 * 1024 bytes. BothWalksTellWhatTheyLeaveUnread spells the same number out in a
// debug line, so the two have to change together.
constexpr std::size_t kLimit = 2097152;

// An empty path matcher, so that no ignore file is loaded.
struct NoRules {
  IgnoreMatcher none{std::vector<std::string>{}};
  UrlPatterns noURLs;
};

// The map as the texts the program writes.
using UrlTexts = std::unordered_map<std::string, std::vector<std::string>>;

// Keeps the references in the order the map gives them, so comparing texts also tests their
// sorting.
UrlTexts Texts(const UrlMap& map) {
  UrlTexts texts;
  for (const auto& [url, refs] : map.urls) texts.emplace(url, map.Texts(refs));
  return texts;
}

// Without git rules passed, those of a root without ignore files: none are loaded.
UrlTexts Collect(std::string_view root, const std::vector<std::string>& globs = {},
                 const GitIgnore* git = nullptr, const IgnoreMatcher* paths = nullptr,
                 const UrlPatterns& urls = UrlPatterns{}, const DebugLog& debug = DebugLog()) {
  static const NoRules kNone;
  // Passing a path matcher, even an empty one, keeps the walk from loading a .korvelignore of its
  // own.
  const IgnoreConfig config{*(paths ? paths : &kNone.none), urls, ""};
  const GitIgnore none = GitRules({}, std::string(root));
  Expected<UrlMap> got =
      CollectURLsWithIgnoreConfig(root, globs, true, git ? git : &none, &config, debug);
  // An error becomes an empty map. A test that expects URLs fails on it, but an empty result alone
  // does not tell an error from a tree without URLs.
  return got ? Texts(*got) : UrlTexts{};
}

// The URLs of a progress walk and the files it reported, in the order of the callbacks. A file is
// listed whether or not it gave a URL.
struct ProgressRun {
  UrlTexts urls;
  std::vector<std::string> files;
};

ProgressRun CollectProgress(std::string_view root, const std::vector<std::string>& globs = {},
                            const GitIgnore* git = nullptr, const IgnoreMatcher* paths = nullptr,
                            const DebugLog& debug = DebugLog()) {
  static const NoRules kNone;
  ProgressRun run;
  const IgnoreConfig config{*(paths ? paths : &kNone.none), UrlPatterns{}, ""};
  const GitIgnore none = GitRules({}, std::string(root));
  Expected<UrlMap> got = CollectURLsProgressWithIgnoreConfig(
      root, globs, true, [&](const std::string& rel) { run.files.push_back(rel); },
      git ? git : &none, &config, debug);
  if (got) run.urls = Texts(*got);
  return run;
}

std::string Url(std::string_view name) {
  return "https://" + std::string(name) + ".example.com/";
}

// A file whose only URL names it, on its first line.
void WriteNamed(const TempDir& dir, std::string_view rel, std::string_view name) {
  // The word and its space take four characters, which is why so many expected references end in
  // "|1|5".
  dir.Write(rel, "see " + Url(name) + "\n");
}

TEST(Collect, WalksInByteOrderDepthFirstAndPrintsEveryVisit) {
  TempDir dir;
  // The names are chosen for their bytes: a space sorts before ".", "." before "/", and "|" after
  // the letters.
  for (const char* rel : {"a.md", "B.md", "a b.md", "a|b.md", "dir/x.md", "dir.md", ".github/w.md",
                          ".git/config", ".git/sub/y.md"}) {
    WriteNamed(dir, rel, "f");
  }
  // The ignore file is visited like any other entry, but the URL in it must not be collected.
  dir.Write(".korvelignore", Url("ignorefile"));
  CollectedLog debug;
  const ScopedCwd cwd(dir.Path());
  const UrlTexts got = Collect("", {}, nullptr, nullptr, {}, debug.Log());
  // References sort by their text, so "dir.md" comes before "dir/x.md" here. The walk below goes
  // the other way: "dir" sorts before "dir.md", and its content is visited before the next entry.
  EXPECT_EQ(got, (UrlTexts{{Url("f"),
                            {".github/w.md|1|5", "B.md|1|5", "a b.md|1|5", "a.md|1|5", "a|b.md|1|5",
                             "dir.md|1|5", "dir/x.md|1|5"}}}));
  // The .git directory is visited but not entered, so there is no line for the files below it.
  EXPECT_EQ(debug.Take(),
            "::debug:: Walking path: .\n"
            "::debug:: Walking path: .git\n"
            "::debug:: Walking path: .github\n"
            "::debug:: Walking path: .github/w.md\n"
            "::debug:: Walking path: .korvelignore\n"
            "::debug:: Walking path: B.md\n"
            "::debug:: Walking path: a b.md\n"
            "::debug:: Walking path: a.md\n"
            "::debug:: Walking path: a|b.md\n"
            "::debug:: Walking path: dir\n"
            "::debug:: Walking path: dir/x.md\n"
            "::debug:: Walking path: dir.md\n");
}

TEST(Collect, ReferencesAreDistinctAndSortedByBytes) {
  TempDir dir;
  std::string readme;
  for (int line = 1; line <= 10; ++line) readme += line >= 9 ? Url("x") + "\n" : "text\n";
  dir.Write("README.md", readme);
  // Found by the href, quoted and bare passes at one offset, and once more further on.
  dir.Write("page.html", "<a href=\"" + Url("x") + "\">" + Url("x") + "</a>");
  dir.Write("a|b.md", "[x](" + Url("x") + ")");
  // Byte order of the whole reference, also where one name begins with another and "|".
  dir.Write("n", Url("x"));
  // By name alone "n" comes before "n|-x". In the whole reference "n|-x|1|1" comes before "n|1|1",
  // because "-" is a smaller byte than "1".
  dir.Write("n|-x", Url("x"));
  dir.Write(".git", Url("gitfile"));  // a file named .git is read
  dir.Write("sub/.korvelignore", Url("ignorefile"));
  // The explicit length keeps the NUL byte in the string. A file that holds one is taken as
  // binary, so its URL is missing from the result.
  dir.Write("bin.dat", std::string("x\0", 2) + Url("binary"));
  const UrlTexts got = Collect(dir.Str());
  // The opening tag up to the quote takes 9 characters, which puts the first URL in column 10.
  // After it come the two characters of the quote and bracket, and columns count from 1.
  const std::string secondCol = std::to_string(9 + Url("x").size() + 2 + 1);
  const UrlTexts want = {
      {Url("x"),
       {"README.md|10|1", "README.md|9|1", "a|b.md|1|5", "n|-x|1|1", "n|1|1", "page.html|1|10",
        "page.html|1|" + secondCol}},
      {Url("gitfile"), {".git|1|1"}},
  };
  EXPECT_EQ(got, want);
}

TEST(Collect, ManyLinesAndColumnsComeOutInByteOrder) {
  TempDir dir;
  std::string content;
  std::vector<std::string> want;
  for (int line = 1; line <= 120; ++line) {
    const std::size_t pad = static_cast<std::size_t>(line * 37 % 101);
    content += std::string(pad, '.') + Url("x") + " " + Url("x") + "\n";
    // One is added for the space between the URLs and one because columns start at 1. With 10 dots
    // and a URL of 22 characters the columns are 11 and 34.
    const std::size_t second = pad + Url("x").size() + 2;
    want.push_back("f.md|" + std::to_string(line) + "|" + std::to_string(pad + 1));
    want.push_back("f.md|" + std::to_string(line) + "|" + std::to_string(second));
  }
  dir.Write("f.md", content);
  // This name sorts after "f.md", yet its reference comes before all of that file's, since "1" is
  // a smaller byte than "|".
  dir.Write("f.md1", Url("x"));
  want.push_back("f.md1|1|1");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Collect(dir.Str()).at(Url("x")), want);
}

TEST(Collect, RootForms) {
  TempDir dir;
  WriteNamed(dir, "docs/guide.md", "guide");
  WriteNamed(dir, "docs/README.md", "readme");
  const std::string guide = Url("guide");
  const std::string readme = Url("readme");
  {
    const ScopedCwd cwd(dir.Path());
    // A root of blanks means the working directory.
    EXPECT_EQ(Collect("   ").at(guide), std::vector<std::string>{"docs/guide.md|1|5"});
    // With a directory as root the references start below it, however the root is written: with
    // "./", a doubled slash or a trailing dot.
    EXPECT_EQ(Collect("./docs/").at(guide), std::vector<std::string>{"guide.md|1|5"});
    EXPECT_EQ(Collect(dir.Str() + "//docs/.").at(guide), std::vector<std::string>{"guide.md|1|5"});
    // A file root is named by its base name, or relative to the working directory.
    EXPECT_EQ(Collect("docs/README.md"), (UrlTexts{{readme, {"README.md|1|5"}}}));
    // The progress walk keeps "docs/" in the name, where the plain walk gave just the base name.
    const ProgressRun progress = CollectProgress("docs/README.md");
    EXPECT_EQ(progress.urls, (UrlTexts{{readme, {"docs/README.md|1|5"}}}));
    EXPECT_EQ(progress.files, std::vector<std::string>{"docs/README.md"});
    EXPECT_EQ(CollectProgress(dir.Str() + "/docs").files,
              (std::vector<std::string>{"docs/README.md", "docs/guide.md"}));
    EXPECT_EQ(CollectProgress("./docs").files,
              (std::vector<std::string>{"docs/README.md", "docs/guide.md"}));
  }
  const ScopedCwd cwd(dir / "docs");
  // An absolute root is related to the working directory, so files inside docs lose their prefix.
  EXPECT_EQ(CollectProgress(dir.Str()).files, (std::vector<std::string>{"README.md", "guide.md"}));
  // A relative root is only joined with the names below it: "../docs/guide.md" stays as it is,
  // although the file is in the working directory.
  EXPECT_EQ(CollectProgress("..").urls.at(guide), std::vector<std::string>{"../docs/guide.md|1|5"});
}

TEST(Collect, MissingRootGivesAnEmptyMapAndOneLine) {
  TempDir dir;
  CollectedLog debug;
  const std::string missing = dir / "missing";
  EXPECT_TRUE(Collect(missing, {}, nullptr, nullptr, {}, debug.Log()).empty());
  // The root itself is announced before it turns out to be missing, and nothing is logged after
  // that.
  EXPECT_EQ(debug.Take(), "::debug:: Walking path: " + missing + "\n");
  EXPECT_TRUE(CollectProgress(missing, {}, nullptr, nullptr, debug.Log()).urls.empty());
  // One line again and not two, since Take empties the log.
  EXPECT_EQ(debug.Take(), "::debug:: Walking path: " + missing + "\n");
}

TEST(Collect, GlobsMatchTheReferencePath) {
  TempDir dir;
  WriteNamed(dir, "README.md", "readme");
  WriteNamed(dir, "docs/a.md", "a");
  WriteNamed(dir, "docs/b.txt", "b");
  // The texts are in an unordered map, so the URLs are sorted before they are compared.
  auto urls = [](const UrlTexts& m) {
    std::vector<std::string> out;
    for (const auto& [url, refs] : m) out.push_back(url);
    std::sort(out.begin(), out.end());
    return out;
  };
  const ScopedCwd cwd(dir.Path());
  // Blanks around a glob are dropped, and "*" does not cross a slash: docs/a.md is left out.
  EXPECT_EQ(urls(Collect(".", {" *.md "})), std::vector<std::string>{Url("readme")});
  // The glob sees the path below the root, which is plain "a.md" here.
  EXPECT_EQ(urls(Collect("docs", {"*.md"})), std::vector<std::string>{Url("a")});
  EXPECT_EQ(urls(Collect(".", {"**/*.md"})), (std::vector<std::string>{Url("a"), Url("readme")}));
  EXPECT_EQ(urls(Collect(".", {"docs/**", "nothing"})),
            (std::vector<std::string>{Url("a"), Url("b")}));
  // Blank globs are discarded, and with none left there is no filter.
  EXPECT_EQ(urls(Collect(".", {"", "  "})),
            (std::vector<std::string>{Url("a"), Url("b"), Url("readme")}));
  // Malformed globs match nothing but still count as a filter, so the result is empty rather than
  // everything. Next to a good glob, as in the line below, they do no harm.
  EXPECT_TRUE(Collect(".", {"[", "{a"}).empty());
  EXPECT_EQ(urls(Collect(".", {"[", "*.md"})), std::vector<std::string>{Url("readme")});
  // The progress walk matches globs against the path from the working directory, so "*.md" alone
  // finds nothing under docs.
  EXPECT_EQ(CollectProgress("docs", {"docs/*.md"}).files, std::vector<std::string>{"docs/a.md"});
  EXPECT_TRUE(CollectProgress("docs", {"*.md"}).files.empty());
}

TEST(Collect, DirectoriesTheIgnoreFileNamesAreEnteredThoseGitIgnoresAreNot) {
  TempDir dir;
  WriteNamed(dir, "build/a.md", "build");
  WriteNamed(dir, "sub/keep.md", "keep");
  WriteNamed(dir, "sub/drop.md", "drop");
  WriteNamed(dir, ".git/keep.md", "gitkeep");
  WriteNamed(dir, ".git/other.md", "gitother");
  WriteNamed(dir, "x.log", "log");
  WriteNamed(dir, ".korvelignore", "ignorefile");
  // The walk path is tested before the ignore file is passed over; the progress walk passes
  // it over before any test.
  const GitIgnore git = GitRules({"build", "*.log", ".korvelignore"});
  // The "!" rules can take effect only if the walk enters a directory that the rule before them
  // ignores.
  const IgnoreMatcher paths({"sub", "!sub/keep.md", ".git", "!.git/keep.md"});
  CollectedLog debug;
  const ScopedCwd cwd(dir.Path());
  const UrlTexts got = Collect(".", {}, &git, &paths, {}, debug.Log());
  EXPECT_EQ(got,
            (UrlTexts{{Url("keep"), {"sub/keep.md|1|5"}}, {Url("gitkeep"), {".git/keep.md|1|5"}}}));
  // A directory named by the ignore file is logged as ignored and entered all the same, even .git,
  // which is otherwise left closed. "build" is ignored by git, so nothing below it is visited.
  EXPECT_EQ(debug.Take(),
            "::debug:: Walking path: .\n"
            "::debug:: Walking path: .git\n"
            "::debug:: Ignoring path: .git\n"
            "::debug:: Walking path: .git/keep.md\n"
            "::debug:: Walking path: .git/other.md\n"
            "::debug:: Ignoring path: .git/other.md\n"
            "::debug:: Walking path: .korvelignore\n"
            "::debug:: Ignoring path: .korvelignore (.gitignore:3:.korvelignore)\n"
            "::debug:: Walking path: build\n"
            "::debug:: Ignoring path: build (.gitignore:1:build)\n"
            "::debug:: Walking path: sub\n"
            "::debug:: Ignoring path: sub\n"
            "::debug:: Walking path: sub/drop.md\n"
            "::debug:: Ignoring path: sub/drop.md\n"
            "::debug:: Walking path: sub/keep.md\n"
            "::debug:: Walking path: x.log\n"
            "::debug:: Ignoring path: x.log (.gitignore:2:*.log)\n");

  // The progress walk tests the ignore file's rules on files only, on their path from the
  // working directory, and never enters .git.
  const ProgressRun run = CollectProgress(".", {}, &git, &paths, debug.Log());
  EXPECT_EQ(run.files, std::vector<std::string>{"sub/keep.md"});
  // Here .git and .korvelignore have a visit line and no reason, as neither reaches a rule. "sub"
  // is not logged as ignored either, because the ignore file is not asked about directories.
  EXPECT_EQ(debug.Take(),
            "::debug:: Walking path: .\n"
            "::debug:: Walking path: .git\n"
            "::debug:: Walking path: .korvelignore\n"
            "::debug:: Walking path: build\n"
            "::debug:: Ignoring directory: build (.gitignore:1:build)\n"
            "::debug:: Walking path: sub\n"
            "::debug:: Walking path: sub/drop.md\n"
            "::debug:: Ignoring file: sub/drop.md\n"
            "::debug:: Walking path: sub/keep.md\n"
            "::debug:: Walking path: x.log\n"
            "::debug:: Ignoring file: x.log (.gitignore:2:*.log)\n");
}

// As check runs: the ignore file loaded once for ".", then one collection per root. A broken
// file is warned about once, by the first load, however many roots find it again.
TEST(Collect, BrokenIgnoreFileWarnsOncePerRun) {
  TempDir dir;
  WriteNamed(dir, "docs/a.md", "a");
  // The text has 17 characters and ends inside the array, so the parser reports column 18.
  dir.Write(".korvelignore", "{\"ignorePaths\": [");
  const ScopedCwd cwd(dir.Path());
  const std::string out = StandardOutput([&] {
    const IgnoreConfig loaded = LoadKorvelIgnore(".", DebugLog());
    // A directory, one below it and a single file: each finds the same one URL.
    for (const char* root : {".", "docs", "docs/a.md"}) {
      EXPECT_EQ(
          CollectURLsWithIgnoreConfig(root, {}, true, nullptr, &loaded, DebugLog())->urls.size(),
          1U)
          << root;
    }
  });
  EXPECT_EQ(out,
            "::warning:: Failed to parse .korvelignore at .korvelignore: parse error at "
            "line 1, column 18: syntax error while parsing value - unexpected end of "
            "input; expected '[', '{', or a literal\n");
  // A collection on its own still warns, as it loads the file itself.
  EXPECT_NE(StandardOutput([] { CollectURLsProgress(".", {}, true, nullptr, DebugLog()); }), "");
}

TEST(Collect, FileRootSkipsGitRulesButTestsPathRulesOnTheWalkPath) {
  TempDir dir;
  WriteNamed(dir, "docs/README.md", "readme");
  dir.Write(".gitignore", "*.md\n");
  const IgnoreMatcher none(std::vector<std::string>{});
  // Passing no git rules makes the walk load the .gitignore files itself, if they are to be
  // respected at all.
  auto collect = [&](std::string_view root, bool respectGitignore, const GitIgnore* git,
                     const IgnoreMatcher& paths) {
    const IgnoreConfig config{paths, UrlPatterns{}, ""};
    return CollectURLsWithIgnoreConfig(root, {}, respectGitignore, git, &config, DebugLog())
        ->urls.size();
  };
  const ScopedCwd cwd(dir.Path());
  // The file matches "*.md" in .gitignore but is read anyway, because it was named as the root.
  EXPECT_EQ(collect("docs/README.md", true, nullptr, none), 1U);
  // Anchored: it matches the walk path docs/README.md, not the reference README.md.
  EXPECT_EQ(collect("docs/README.md", true, nullptr, IgnoreMatcher({"docs/*.md"})), 0U);
  // Reached through a directory, the same file falls under the git rule, and with git rules
  // switched off it is found again.
  EXPECT_EQ(collect(".", true, nullptr, none), 0U);
  EXPECT_EQ(collect(".", false, nullptr, none), 1U);
}

TEST(Collect, LoadsTheIgnoreFilesOfTheRootAndItsURLPatterns) {
  TempDir dir;
  dir.Write("a.md", Url("keep") + " " + Url("drop") + " " + Url("private"));
  WriteNamed(dir, "old/x.md", "old");
  WriteNamed(dir, "gen/y.md", "gen");
  dir.Write(".gitignore", "gen/\n");
  dir.Write(".korvelignore",
            R"({"ignorePaths": ["old/"], "ignoreURLs": ["https://drop.", "*private*"]})");
  // One URL is left: "drop" and "private" fall to the URL patterns, old/ to the path rule and gen/
  // to .gitignore.
  const UrlTexts want = {{Url("keep"), {"a.md|1|1"}}};
  const ScopedCwd cwd(dir.Path());
  EXPECT_EQ(Texts(*CollectURLsWithIgnoreConfig(".", {}, true, nullptr, nullptr, DebugLog())), want);
  EXPECT_EQ(Texts(*CollectURLsProgress(".", {}, true, nullptr, DebugLog())), want);
  // Patterns passed without a path matcher are replaced by the loaded ones.
  const IgnoreConfig urlsOnly{std::nullopt, UrlPatterns({"https://keep."}), ""};
  EXPECT_EQ(Texts(*CollectURLsWithIgnoreConfig(".", {}, true, nullptr, &urlsOnly, DebugLog())),
            want);
  // With a path matcher, the patterns passed with it are used.
  const IgnoreMatcher none(std::vector<std::string>{});
  const IgnoreConfig withMatcher{none, UrlPatterns({"https://keep."}), ""};
  // The URL that survived above is now the one ignored, which shows that the passed pattern was
  // used.
  EXPECT_EQ(CollectURLsWithIgnoreConfig(".", {}, true, nullptr, &withMatcher, DebugLog())
                ->urls.count(Url("keep")),
            0U);
}

TEST(Collect, SizeLimitsAndTheReadLimit) {
  TempDir dir;
  const std::string head = Url("head") + "\n";
  // Exactly at the limit a file is still read; the next one is a single byte longer and is
  // skipped.
  dir.Write("exact.md", head + std::string(kLimit - head.size(), 'x'));
  dir.Write("over.md", head + std::string(kLimit + 1 - head.size(), 'x'));
  // Behind a link the size test sees the link; reading stops at the end of the line that
  // takes the total past the limit.
  const std::string crossing = Url("crossing") + " " + std::string(9000, 'y') + "\n";
  // The first two lines end 9 bytes below the limit, so the third one crosses it. That line is
  // still read to its end, and the URL on the fourth is not seen.
  dir.Write("big.txt", head + std::string(kLimit - 10 - head.size(), 'x') + "\n" + crossing +
                           Url("after") + "\n");
  // The glob takes "*.md" alone, so big.txt is reached through this link and not under its own
  // name.
  fs::create_symlink("big.txt", dir / "link.md");
  const UrlTexts got = Collect(dir.Str(), {"*.md"});
  const UrlTexts want = {{Url("head"), {"exact.md|1|1", "link.md|1|1"}},
                         {Url("crossing"), {"link.md|3|1"}}};
  EXPECT_EQ(got, want);
  // The progress walk tests the size before it reports a file: the oversized one never is.
  const ScopedCwd cwd(dir.Path());
  const ProgressRun run = CollectProgress(".", {"*.md"});
  EXPECT_EQ(run.urls, want);
  EXPECT_EQ(run.files, (std::vector<std::string>{"exact.md", "link.md"}));
}

TEST(Collect, LinksAndSpecialFilesNeverStopTheWalk) {
  TempDir dir;
  WriteNamed(dir, "target.md", "target");
  WriteNamed(dir, "inner/a.md", "inner");
  fs::create_symlink("target.md", dir / "link.md");
  // Links to directories are not entered: inner/a.md must turn up under its real path alone, and
  // the link to "." must not send the walk round in circles.
  fs::create_symlink("inner", dir / "dirlink");
  fs::create_symlink("missing.md", dir / "broken.md");
  fs::create_symlink("loop2", dir / "loop1");
  fs::create_symlink("loop1", dir / "loop2");
  fs::create_symlink(".", dir / "self");
  // Opening a FIFO for reading normally blocks until a writer comes, so a walk that simply opened
  // it would hang here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink("fifo", dir / "fifolink");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sockPath = dir / "sock";
  // The strict comparison leaves room for the terminating NUL, which the zeroed address already
  // holds.
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::copy(sockPath.begin(), sockPath.end(), addr.sun_path);
  // Binding is what creates the socket file in the tree.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  WriteNamed(dir, "name\nwith newline.md", "newline");
  WriteNamed(dir, "bad\xFFutf8.md", "badutf8");
  WriteNamed(dir, "unreadable.md", "unreadable");
  WriteNamed(dir, "closed/a.md", "closed");
  WriteNamed(dir, "z.md", "z");
  ::chmod((dir / "unreadable.md").c_str(), 0);
  ::chmod((dir / "closed").c_str(), 0);
  const bool privileged = ::geteuid() == 0;  // reads anything regardless of permissions

  CollectedLog debug;
  ProgressRun run;
  UrlTexts got;
  {
    const ScopedCwd cwd(dir.Path());
    got = Collect(".", {}, nullptr, nullptr, {}, debug.Log());
    // Both walks write to the same log, so a line they share is expected twice further down.
    run = CollectProgress(".", {}, nullptr, nullptr, debug.Log());
  }
  ::close(sock);
  // A link to a file inside the root is read and counts as a source under its own name.
  UrlTexts want = {
      {Url("target"), {"link.md|1|5", "target.md|1|5"}},
      {Url("inner"), {"inner/a.md|1|5"}},
      {Url("newline"), {"name\nwith newline.md|1|5"}},
      {Url("badutf8"), {"bad\xFFutf8.md|1|5"}},
      {Url("z"), {"z.md|1|5"}},
  };
  if (privileged) {
    want[Url("unreadable")] = {"unreadable.md|1|5"};
    want[Url("closed")] = {"closed/a.md|1|5"};
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(run.urls, want);
  // Reported once past every test before opening, even when opening then fails.
  std::vector<std::string> reported = {
      "bad\xFFutf8.md", "broken.md", "dirlink",   "fifo",          "fifolink",
      "inner/a.md",     "link.md",   "loop1",     "loop2",         "name\nwith newline.md",
      "self",           "sock",      "target.md", "unreadable.md", "z.md"};
  // In byte order "closed/a.md" belongs behind "bad\xFFutf8.md" and "broken.md", at index 2.
  if (privileged) reported.insert(reported.begin() + 2, "closed/a.md");
  EXPECT_EQ(run.files, reported);
  // A line break in a path stays inside its one debug line, which the log's writer escapes.
  const std::vector<std::string> lines = debug.Lines();
  // Once from each of the two walks.
  EXPECT_EQ(std::ranges::count(lines, "::debug:: Walking path: name\nwith newline.md\n"), 2);
  if (!privileged) {
    // A directory that cannot be opened is announced twice in a row. The pair has to be adjacent,
    // as one line from each walk would not show this.
    EXPECT_NE(
        std::ranges::search(lines, std::vector<std::string>{"::debug:: Walking path: closed\n",
                                                            "::debug:: Walking path: closed\n"})
            .begin(),
        lines.end());
  }
}

// Both walks tell, once each, of every file they leave unread: the check's tests a regular
// file's size as it opens it, the progress walk's as it lists it.
TEST(Collect, BothWalksTellWhatTheyLeaveUnread) {
  TempDir dir;
  WriteNamed(dir, "outside.md", "outside");
  WriteNamed(dir, "root/a.md", "a");
  dir.Write("root/big.md", std::string(kLimit + 1, 'x'));
  // Two leading bytes and four characters of two bytes each make 10. The length is explicit
  // because the text holds NUL bytes.
  dir.Write("root/utf16.md", std::string("\xfe\xff\0h\0t\0t\0p", 10));
  // The target is outside because the walk below starts in "root" and not in the temporary
  // directory.
  fs::create_symlink("../outside.md", dir / "root/out.md");
  fs::create_symlink("gone.md", dir / "root/broken.md");
  // Each line is searched for on its own, so their order in the log is not tested.
  const std::vector<std::string> told = {
      "::debug:: Skipping file that cannot be read: broken.md\n",
      "::debug:: Skipping file over the size limit of 2097152 bytes: big.md\n",
      "::debug:: Not following symbolic link to a target outside the root: out.md\n",
      "::debug:: Skipping binary file (it holds NUL bytes, as UTF-16 text does): utf16.md\n"};
  CollectedLog debug;
  const ScopedCwd cwd(dir / "root");
  for (const bool progress : {false, true}) {
    const UrlTexts got = progress ? CollectProgress(".", {}, nullptr, nullptr, debug.Log()).urls
                                  : Collect(".", {}, nullptr, nullptr, {}, debug.Log());
    const std::string out = debug.Take();
    EXPECT_EQ(got, (UrlTexts{{Url("a"), {"a.md|1|5"}}})) << progress;
    for (const std::string& line : told) {
      const std::size_t at = out.find(line);
      EXPECT_NE(at, std::string::npos) << progress << " " << line << out;
      // Searching on from just behind the first hit shows that the line is not repeated.
      EXPECT_EQ(out.find(line, at + 1), std::string::npos) << progress << " " << line << out;
    }
  }
}

// What extraction and cleaning give for each file on its own, as the map's texts.
UrlTexts Uncached(const TempDir& dir, const std::vector<std::string>& rels,
                  const UrlPatterns& patterns) {
  // A set drops duplicates and sorts by bytes, just as the collected map has to do.
  std::unordered_map<std::string, std::set<std::string>> refs;
  for (const std::string& rel : rels) {
    const std::string content = korvel::testing::ReadFile(dir.Path() / rel);
    for (const matchCandidate& m : extractCandidateMatches(content)) {
      const std::string_view url = sanitizeURLToken(m.URL);
      // Cleaning may leave nothing of a candidate, and patterns are tested on the cleaned URL
      // rather than on the raw text.
      if (url.empty() || isURLIgnored(url, patterns)) continue;
      const LineCol at = computeLineCol(content, m.Offset);
      // Several extraction passes may find the same URL at one offset; they end up as one
      // reference.
      refs[std::string(url)].insert(fmt::format("{}|{}|{}", rel, at.line, at.col));
    }
  }
  UrlTexts texts;
  for (auto& [url, set] : refs)
    texts.emplace(url, std::vector<std::string>(set.begin(), set.end()));
  return texts;
}

// The same candidate texts recur and are answered from what was found before: each must
// still give exactly its own cleaned URL. Texts of one length that hold one URL between
// different bytes clean differently ("'u'" to u, "(u)" to nothing); there are far more of
// them than any thread keeps, so that they meet in its room. Cleaning that drops a long run
// and URLs that are ignored are among them.
TEST(Collect, RecurringCandidatesCleanAsOnFirstSight) {
  TempDir dir;
  // The shapes put the same URL between different bytes. The doubled braces are fmt's escape, so
  // that entry gives the URL inside one pair of braces.
  const std::vector<std::string> values = {"'{}'",   "<{}>", "`{}`",
                                           "*{}*",   "({})", "[{}]",
                                           "{{{}}}", "{}).", "{}" + std::string(20, ',')};
  std::vector<std::string> rels;
  for (int f = 0; f < 100; ++f) {
    std::string content;
    for (int u = 0; u < 100; ++u) {
      // Runs from 0 to 9999 over all files. Every 97th number, 104 in total, gets the path "skip"
      // that the pattern below ignores.
      const int n = f * 100 + u;
      const std::string url = fmt::format("https://h{}.example.com/{}", n % 400,
                                          n % 97 == 0 ? "skip" : std::to_string(n));
      for (const std::string& value : values) {
        // The format is picked at run time, so fmt cannot check it during compilation and has to
        // be told so.
        content += "<a href=\"" + fmt::format(fmt::runtime(value), url) + "\"> ";
      }
      // The same URL once more as a Markdown link and as bare text, so that other extraction
      // passes meet it too.
      content += "[x](" + url + ") and again " + url + "\n";
    }
    rels.push_back(fmt::format("d{}/f{:02}.html", f % 5, f));
    dir.Write(rels.back(), content);
  }
  const UrlPatterns skip({"/skip"});
  std::ranges::sort(rels);
  EXPECT_EQ(Collect(dir.Str(), {}, nullptr, nullptr, skip), Uncached(dir, rels, skip));
}

// Extraction on worker threads has exactly the effects of the walk on one CPU.
TEST(Collect, ParallelExtractionMatchesOneCPU) {
  TempDir dir;
  for (int i = 0; i < 300; ++i) {
    std::string content;
    // Files get between 0 and 16 lines, so some are empty and the work per file is uneven.
    for (int j = 0; j < i % 17; ++j) {
      content += "line [l](" + Url("u" + std::to_string((i * 7 + j) % 50)) + ") " +
                 Url("v" + std::to_string(j)) + "\n";
    }
    dir.Write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".md", content);
  }
  const GitIgnore git = GitRules({"d3/"}, dir.Str());
  CollectedLog debug;
  // Runs both walks and returns their results with the debug text of the two together, so the
  // order of the lines is compared as well.
  auto run = [&] {
    ProgressRun r;
    r.urls = Collect(dir.Str(), {}, &git, nullptr, {}, debug.Log());
    r.files = CollectProgress(dir.Str(), {}, &git, nullptr, debug.Log()).files;
    return std::make_pair(r, debug.Take());
  };
  const auto [parallel, parallelOut] = run();
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Picks the first CPU this process may use; CPU 0 need not be among them.
  for (std::size_t c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  }
  // The mask applies to the calling thread and is inherited by threads it starts, so workers of
  // the second run share the one CPU.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const auto [single, singleOut] = run();
  // Restored before the comparisons, so that a failed one does not leave later tests on a single
  // CPU.
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(parallel.urls, single.urls);
  EXPECT_EQ(parallel.files, single.files);
  EXPECT_EQ(parallelOut, singleOut);
  // There are 50 "u" names, from the remainder by 50, and 16 "v" names, since a file has at most
  // 16 lines.
  EXPECT_EQ(parallel.urls.size(), 66U);
  EXPECT_EQ(parallel.files.size(), 300U - 43U);  // d3/ holds files 3, 10, ..., 297
}

}  // namespace
}  // namespace korvel::fsurls
