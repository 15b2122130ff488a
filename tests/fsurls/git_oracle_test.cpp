// The files a walk reads, against the files git lists as neither tracked nor ignored, in fresh
// repositories: the cases that once differed, then random trees and rules from a fixed seed.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fsurls/collect.h"
#include "fsurls/gitignore.h"
#include "fsurls/ignore_fixture.h"

namespace korvel::fsurls {
namespace {

namespace fs = std::filesystem;
using korvel::testing::ScopedCwd;
using testing::TempDir;

using Files = std::set<std::string>;

// A tree: its files, the content of the .gitignore of some of its directories ("" is the
// root) and of .git/info/exclude.
struct Tree {
  Files files;
  std::map<std::string, std::string> gitignores = {};
  std::optional<std::string> exclude = std::nullopt;
};

std::string Describe(const Tree& tree) {
  std::string out = "files:\n";
  for (const std::string& f : tree.files) out += "  " + ::testing::PrintToString(f) + "\n";
  for (const auto& [dir, content] : tree.gitignores) {
    out +=
        (dir.empty() ? "" : dir + "/") + ".gitignore: " + ::testing::PrintToString(content) + "\n";
  }
  if (tree.exclude) out += ".git/info/exclude: " + ::testing::PrintToString(*tree.exclude) + "\n";
  return out;
}

// A git repository with no commit and no index, refilled for each tree; git reads neither the
// system's nor the user's configuration, so that only the tree's own rules count.
class Repository {
 public:
  Repository() {
    const int status = std::system(Git("init -q").c_str());
    if (status != 0) throw std::runtime_error("git init failed");
  }

  const std::string& Root() const { return root_; }

  void Fill(const Tree& tree) const {
    for (const fs::directory_entry& e : fs::directory_iterator(dir_.Path())) {
      if (e.path().filename() != ".git") fs::remove_all(e.path());
    }
    fs::remove(dir_ / ".git/info/exclude");
    for (const std::string& f : tree.files) dir_.Write(f, "https://x.test/\n");
    for (const auto& [d, content] : tree.gitignores) {
      dir_.Write(d.empty() ? ".gitignore" : d + "/.gitignore", content);
    }
    if (tree.exclude) dir_.Write(".git/info/exclude", *tree.exclude);
  }

  // What git lists as neither tracked nor ignored.
  Files Listed() const {
    Files files;
    FILE* pipe = ::popen(Git("ls-files -z --others --exclude-standard").c_str(), "r");
    if (pipe == nullptr) return files;
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0);
    for (std::size_t start = 0; start < out.size();) {
      const std::size_t end = out.find('\0', start);
      files.insert(out.substr(start, end - start));
      start = end + 1;
    }
    return files;
  }

  // Whether git ignores the directory dir or one on the way to it: git tests each directory
  // only once it entered the one above, so the first one ignored on the way decides.
  bool IgnoresDirectoryOnTheWay(const std::string& dir) const {
    for (std::size_t end = dir.find('/');; end = dir.find('/', end + 1)) {
      std::string quoted = dir.substr(0, end) + "/";
      for (std::size_t at = 0; (at = quoted.find('\'', at)) != std::string::npos; at += 4) {
        quoted.replace(at, 1, "'\\''");
      }
      if (std::system(Git(fmt::format("check-ignore -q -- '{}'", quoted)).c_str()) == 0) {
        return true;
      }
      if (end == std::string::npos) return false;
    }
  }

 private:
  std::string Git(std::string_view args) const {
    return fmt::format(
        "cd '{0}' && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null HOME='{0}' "
        "XDG_CONFIG_HOME='{0}' git {1}",
        root_, args);
  }

  TempDir dir_;
  std::string root_ = dir_.Str();
};

// The files of the walk of root (relative to the working directory, which is the
// repository's), both ways: the progress walk's files, and the files of the URL map.
struct Walked {
  Files progress;
  Files mapped;
};

Walked Walk(const std::string& root, const GitIgnore* rules) {
  static const IgnoreConfig kNoIgnoreFile{IgnoreMatcher(std::vector<std::string>{}), {}, ""};
  Walked walked;
  const auto onFile = [&](const std::string& rel) { walked.progress.insert(rel); };
  CollectURLsProgressWithIgnoreConfig(root, {}, true, onFile, rules, &kNoIgnoreFile, DebugLog());
  const Expected<UrlMap> map =
      CollectURLsWithIgnoreConfig(root, {}, true, rules, &kNoIgnoreFile, DebugLog());
  for (const auto& [url, refs] : map->urls) {
    for (const std::string& text : map->Texts(refs)) {
      const std::string rel = text.substr(0, text.find('|'));
      walked.mapped.insert(root == "." ? rel : root + "/" + rel);
    }
  }
  return walked;
}

// The .gitignore files hold no URL: they are read, but never in the map.
Files WithoutIgnoreFiles(const Files& files) {
  Files out;
  for (const std::string& f : files) {
    if (f != ".gitignore" && !f.ends_with("/.gitignore")) out.insert(f);
  }
  return out;
}

Files Below(const Files& files, const std::string& dir) {
  Files out;
  for (const std::string& f : files) {
    if (f.starts_with(dir + "/")) out.insert(f);
  }
  return out;
}

// Compares the walk of the whole tree, both ways, and of one directory below the root as a
// check run walks it, with the rules of the root passed. A directory named as a target is
// walked even where git ignores it, which git cannot tell; that case has a test of its own.
void ExpectSameAsGit(const Repository& repo, const Tree& tree, const std::string& subdir) {
  repo.Fill(tree);
  const Files git = repo.Listed();
  const ScopedCwd cwd(repo.Root());
  const Walked whole = Walk(".", nullptr);
  EXPECT_EQ(whole.progress, git) << Describe(tree);
  EXPECT_EQ(whole.mapped, WithoutIgnoreFiles(git)) << Describe(tree);
  if (subdir.empty() || repo.IgnoresDirectoryOnTheWay(subdir)) return;
  const GitIgnore rules = LoadGitIgnore(".", DebugLog()).value_or(GitIgnore{".", {}, {}});
  EXPECT_EQ(Walk(subdir, &rules).progress, Below(git, subdir)) << "walking " << subdir << "\n"
                                                               << Describe(tree);
}

struct MinimalCase {
  const char* what;
  Tree tree;
};

// The cases where the rules were once read otherwise than git reads them, each with the
// files that tell the difference.
TEST(GitOracle, MinimalCases) {
  const MinimalCase cases[] = {
      {"\"**\" next to a name is one \"*\"",
       {{"ac.md", "a/b/c.md", "a/xc.md"}, {{"", "a/**c.md"}}}},
      {"\"*\" never crosses \"/\"", {{"docs/x/b.md", "docs/b.md"}, {{"", "docs/**.md"}}}},
      {"an escaped \".\"", {{"x.md", "x\\xmd"}, {{"", "x\\.md"}}}},
      {"an escaped \"?\"", {{"q?.md", "q\\a.md", "qa.md"}, {{"", "q\\?.md"}}}},
      {"\"/\" alone", {{"x.md", "d/y.md"}, {{"", "/"}}}},
      {"\"**/\" alone", {{"x.md", "d/y.md"}, {{"", "**/"}}}},
      {"\"!**+\"", {{"x.md", "c+"}, {{"", "*.md\n*+\n!**+"}}}},
      {"parentheses", {{"a(1).md", "a1.md"}, {{"", "a(1).md"}}}},
      {"\"+\"", {{"c++/x.md", "c/x.md"}, {{"", "c++/"}}}},
      {"\"?\"", {{"x.md", "x.m"}, {{"", "x.m?"}}}},
      {"\"?\" never matches \"/\"", {{"a/b/c", "a/bxc"}, {{"", "a/b?c"}}}},
      {"\"[^x]\" and \"/\"", {{"a/b", "acb", "axb"}, {{"", "a[^x]b"}}}},
      {"\"[!#]\"", {{"#", "a", "ab"}, {{"", "[!#]"}}}},
      {"ranges and named classes",
       {{"a", "b", "c", "-", "7", "]"}, {{"", "[a-b]\n[[:digit:]]\n[]]"}}}},
      {"a .gitignore below the root", {{"sub/x.md", "x.md"}, {{"sub", "*.md"}}}},
      {"anchored to its own directory", {{"sub/y.md", "sub/d/y.md", "y.md"}, {{"sub", "/y.md"}}}},
      {"the deeper file wins", {{"sub/x.md", "x.md"}, {{"", "*.md"}, {"sub", "!x.md"}}}},
      {"the exclude file without a .gitignore", {{"x.md", "y.txt"}, {}, "*.md"}},
      {"a .gitignore wins over the exclude file", {{"x.md", "y.md"}, {{"", "!x.md"}}, "*.md"}},
      {"no re-include below an excluded directory", {{"d/x.md", "d/y.md"}, {{"", "d/\n!d/x.md"}}}},
      {"nor by a .gitignore inside it", {{"d/x.md", "d/y.md"}, {{"", "d/"}, {"d", "!x.md"}}}},
      {"an excluded directory's contents re-included",
       {{"d/x.md", "d/y.md"}, {{"", "d/*\n!d/x.md"}}}},
      {"leading spaces are kept", {{"x.md", " x.md"}, {{"", " x.md"}}}},
      {"an escaped trailing space", {{"x ", "x"}, {{"", "x\\ \nx\\  "}}}},
      {"trailing spaces", {{"x.md"}, {{"", "x.md   "}}}},
      {"\"!\" then \"!\" or \"#\"", {{"x.md", "!x.md", "#y.md"}, {{"", "*.md\n!!x.md\n!#y.md"}}}},
      {"\"\\#\" and \"\\!\"", {{"#a", "!b"}, {{"", "\\#a\n\\!b"}}}},
      {"one carriage return goes", {{"x.md", "y.md"}, {{"", "x.md\r\r\ny.md\r\n"}}}},
      {"a byte order mark", {{"x.md"}, {{"", "\xEF\xBB\xBFx.md"}}}},
      {"a slash only at the end", {{"logs/in.md", "b/logs/in.md"}, {{"", "logs/**"}}}},
      {"a middle slash anchors", {{"a/b", "c/a/b"}, {{"", "a/b"}}}},
      {"a directory rule", {{"d/x", "e", "f/d"}, {{"", "d/\ne/"}}}},
      {"\"**\" in its three positions",
       {{"a/b/c/x", "a/x", "x/a/y", "b/z/c"}, {{"", "**/a/x\nb/**/c\nx/**"}}}},
      {"\"**\" after a literal head", {{"ab/c/d", "a/x/d", "ax/y/d"}, {{"", "a**/d"}}}},
      {"a class left open", {{"[ab", "a"}, {{"", "[ab"}}}},
      {"bytes, not characters", {{"\xC3\xA9", "e"}, {{"", "?"}}}},
  };
  const Repository repo;
  for (const MinimalCase& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectSameAsGit(repo, c.tree, "");
  }
}

// Random trees and rules built from names that meet the rules' special characters.
class RandomTrees {
 public:
  explicit RandomTrees(unsigned seed) : random_(seed) {}

  Tree Next() {
    Tree tree;
    std::vector<std::string> dirs{""};
    AddEntries("", 0, tree, dirs);
    for (const std::string& dir : dirs) {
      if (Chance(dir.empty() ? 70 : 30)) tree.gitignores[dir] = RuleFile();
    }
    if (Chance(25)) tree.exclude = RuleFile();
    return tree;
  }

  // A directory of the tree other than the root, or "".
  std::string SomeDirectory(const Tree& tree) {
    std::vector<std::string> dirs;
    for (const std::string& f : tree.files) {
      for (std::size_t at = f.find('/'); at != std::string::npos; at = f.find('/', at + 1)) {
        dirs.push_back(f.substr(0, at));
      }
    }
    return dirs.empty() ? "" : dirs[Pick(dirs.size())];
  }

 private:
  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  bool Chance(int percent) { return static_cast<int>(Pick(100)) < percent; }

  static constexpr const char* kNames[] = {
      "a",   "b",     "ab",    "a.md",  "b.md", "x.txt", "c d", "a ",       "#x",   "!x",
      "[x]", "x?",    "q?.md", "x\\md", "a(1)", "a1",    "c++", "\xC3\xA9", "\xFF", ".h",
      "A",   "logs",  "in.md", "ac.md", "x.md", "x\r",   "-",   "a\nb",     "**",   "*",
      "ba",  "abc.d", "[ab]",  "a]",    "^x",   "x y",   "7",   "\\"};

  const char* Name() { return kNames[Pick(std::size(kNames))]; }

  void AddEntries(const std::string& dir, int depth, Tree& tree, std::vector<std::string>& dirs) {
    std::set<std::string> used;
    for (std::size_t n = 1 + Pick(depth == 0 ? 6 : 4); n-- > 0;) {
      const std::string name = Name();
      if (!used.insert(name).second) continue;
      const std::string path = dir.empty() ? name : dir + "/" + name;
      if (depth < 3 && Chance(35)) {
        dirs.push_back(path);
        const std::size_t before = tree.files.size();
        AddEntries(path, depth + 1, tree, dirs);
        if (tree.files.size() == before) tree.files.insert(path + "/f");
      } else {
        tree.files.insert(path);
      }
    }
  }

  std::string Piece() {
    static const char* const kPieces[] = {"*",
                                          "**",
                                          "?",
                                          "/",
                                          "[a-c]",
                                          "[!a]",
                                          "[^b]",
                                          "[]a]",
                                          "[a-]",
                                          "[-a]",
                                          "[\\]]",
                                          "[[:alpha:]]",
                                          "[[:digit:]x]",
                                          "[[:nope:]]",
                                          "[",
                                          "\\",
                                          "\\*",
                                          "\\?",
                                          "\\ ",
                                          " ",
                                          "!",
                                          "#",
                                          ".",
                                          "-",
                                          "md",
                                          "\\a",
                                          "[[:x]",
                                          "a",
                                          "b",
                                          "x"};
    return Chance(50) ? std::string(Name()) : std::string(kPieces[Pick(std::size(kPieces))]);
  }

  std::string Line() {
    if (Chance(5)) return "# a comment";
    if (Chance(4)) return Chance(50) ? "" : "   ";
    std::string line;
    if (Chance(55)) {
      static const char* const kForms[] = {
          "{}",    "*{}",    "{}*",  "/{}",      "{}/",  "*{}/",   "**/{}", "{}/**", "{}/**/{}",
          "{}/{}", "/{}/{}", "{}/*", "**/{}/**", "*.md", "{}/*{}", "{}?{}", "{}/?{}"};
      line = fmt::format(fmt::runtime(kForms[Pick(std::size(kForms))]), Name(), Name());
    } else {
      for (std::size_t k = 1 + Pick(4); k-- > 0;) line += Piece();
    }
    if (Chance(20)) line = "!" + line;
    if (Chance(10)) line += Chance(50) ? "  " : "\\ ";
    return line;
  }

  std::string RuleFile() {
    std::string content = Chance(10) ? "\xEF\xBB\xBF" : "";
    const char* const end = Chance(15) ? "\r\n" : "\n";
    for (std::size_t n = 1 + Pick(6); n-- > 0;) {
      content += Line();
      if (n > 0 || Chance(70)) content += end;
    }
    return content;
  }

  std::mt19937 random_;
};

// A generated site's directory is left out of git and still checked when it is named; the
// rules hold below it, and git's own rules decide the rest of the tree.
TEST(GitOracle, ANamedDirectoryIsWalkedWhereGitIgnoresIt) {
  const Repository repo;
  repo.Fill({{"_site/index.html", "_site/x.log", "_site/d/a.html", "build/site/b.html", "c.md"},
             {{"", "_site/\n*.log\nbuild/"}, {"_site", "d/"}}});
  const ScopedCwd cwd(repo.Root());
  const GitIgnore rules = LoadGitIgnore(".", DebugLog()).value_or(GitIgnore{".", {}, {}});
  EXPECT_EQ(Walk("_site", &rules).progress, (Files{"_site/.gitignore", "_site/index.html"}));
  EXPECT_EQ(Walk("build/site", &rules).progress, Files{"build/site/b.html"});
  EXPECT_EQ(Walk(".", nullptr).progress, (Files{".gitignore", "c.md"}));
}

// A few hundred trees here; KORVEL_GIT_ORACLE_TREES asks for more in a run by hand.
TEST(GitOracle, RandomTreesAgreeWithGit) {
  const char* wanted = std::getenv("KORVEL_GIT_ORACLE_TREES");
  const int trees = wanted != nullptr ? std::atoi(wanted) : 300;
  const Repository repo;
  RandomTrees random(20261231);
  for (int i = 0; i < trees; ++i) {
    const Tree tree = random.Next();
    SCOPED_TRACE(fmt::format("tree {}", i));
    ExpectSameAsGit(repo, tree, random.SomeDirectory(tree));
    if (::testing::Test::HasFailure()) break;  // one tree to read is enough
  }
}

}  // namespace
}  // namespace korvel::fsurls
