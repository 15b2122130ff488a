/*
 * Checks how a diff without context lines narrows a URL map to what changed. AddDiff reads the
 * added line ranges of each file, AddFile adds a file that counts as changed throughout, and Find
 * looks up what is known of a path. Apply then resolves the map's paths against a base directory,
 * compares their lines with those ranges and drops the URLs without a changed reference. The diff
 * therefore has to be read before Apply is called. Malformed diffs must be refused with a message
 * that names the place.
 */
#include "fsurls/changed_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The changed lines read from a diff without context lines, and the URLs of a map they keep.
namespace korvel::fsurls {
namespace {

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Two files changed, one added, one deleted, one renamed with a change, one binary.
constexpr std::string_view kDiff = R"(diff --git a/docs/a.md b/docs/a.md
index 1111111..2222222 100644
--- a/docs/a.md
+++ b/docs/a.md
@@ -2 +2 @@ intro
-old line
+new line
@@ -4,2 +3,0 @@
-gone
-gone too
@@ -9,0 +8,3 @@ end
+++ a line that looks like a header
+--- and one like the old side
+@@ -1 +1 @@ and a hunk
\ No newline at end of file
diff --git a/new.md b/new.md
new file mode 100644
index 0000000..3333333
--- /dev/null
+++ b/new.md
@@ -0,0 +1,2 @@
+one
+two
diff --git a/dead.md b/dead.md
deleted file mode 100644
index 4444444..0000000
--- a/dead.md
+++ /dev/null
@@ -1,3 +0,0 @@
-x
-y
-z
diff --git a/old name.md b/new name.md
similarity index 90%
rename from old name.md
rename to new name.md
index 5555555..6666666 100644
--- a/old name.md	
+++ b/new name.md	
@@ -5 +5 @@
-was
+is
diff --git "a/t\303\251\tst.md" "b/t\303\251\tst.md"
--- "a/t\303\251\tst.md"
+++ "b/t\303\251\tst.md"
@@ -1 +1,2 @@
-a
+b
+c
Binary files a/img.png and b/img.png differ
)";

TEST(ChangedLines, ReadsTheAddedLinesOfEveryFileTheDiffLeavesInPlace) {
  ChangedLines changed("/repo");
  const Status read = changed.AddDiff(kDiff);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // Ranges hold the first and last new line, both included. "+2" without a count means one line,
  // {2, 2}; "+8,3" gives {8, 10}; "+3,0" adds nothing. The three lines at 8 look like headers but
  // are content, because the hunk's count claims them.
  const struct {
    std::string path;
    std::optional<Ranges> ranges;  // none: the file has no changes
  } cases[] = {
      {"docs/a.md", Ranges{{2, 2}, {8, 10}}},
      {"new.md", Ranges{{1, 2}}},
      {"dead.md", std::nullopt},
      {"old name.md", std::nullopt},
      {"new name.md", Ranges{{5, 5}}},
      {"t\xC3\xA9\tst.md", Ranges{{1, 2}}},
      {"img.png", std::nullopt},
  };
  for (const auto& c : cases) {
    const FileChanges* file = changed.Find(c.path);
    // A deleted, renamed or binary file may be absent or present with no ranges; both mean that
    // nothing in it changed.
    if (!c.ranges) {
      EXPECT_TRUE(file == nullptr || file->ranges.empty()) << c.path;
      continue;
    }
    ASSERT_NE(file, nullptr) << c.path;
    EXPECT_EQ(file->ranges, *c.ranges) << c.path;
    EXPECT_FALSE(file->wholeFile) << c.path;
  }
}

TEST(ChangedLines, RefusesADiffThatDoesNotReadNamingTheLine) {
  // Lines are counted from 1. The first two cases break off a hunk that still owes an added line,
  // by the end of the text and by a line without a sign. The others have bad hunk numbers, a path
  // without "b/", an unknown escape, an open quote and an octal escape of two digits.
  const struct {
    std::string diff;
    std::string error;
  } cases[] = {
      {"+++ b/a.md\n@@ -1 +1 @@\n-a\n", "the diff ends inside a hunk"},
      {"+++ b/a.md\n@@ -1 +1 @@\n-a\nstray\n", "line 4 of the diff does not read"},
      {"+++ b/a.md\n@@ -x +1 @@\n", "line 2 of the diff does not read"},
      {"+++ b/a.md\n@@ -1 1 @@\n", "line 2 of the diff does not read"},
      {"+++ a.md\n", "line 1 of the diff does not read"},
      {"+++ \"b/a\\q.md\"\n", "line 1 of the diff does not read"},
      {"+++ \"b/a.md\n", "line 1 of the diff does not read"},
      {"+++ \"b/a\\77.md\"\n", "line 1 of the diff does not read"},
  };
  for (const auto& c : cases) {
    ChangedLines changed("/repo");
    const Status read = changed.AddDiff(c.diff);
    ASSERT_FALSE(read.has_value()) << c.diff;
    EXPECT_EQ(read.error().message, c.error) << c.diff;
  }
}

TEST(ChangedLines, KeepsTheUrlsWithAReferenceOnAChangedLine) {
  ChangedLines changed("/repo");
  ASSERT_TRUE(changed.AddDiff("+++ b/docs/a.md\n@@ -3,0 +4,2 @@\n+x\n+y\n").has_value());
  changed.AddFile("docs/new.md");

  // Paths relative to /repo/docs, one absolute, one outside the work tree.
  UrlMap map;
  // References name these paths by index. From /repo/docs, "a.md" is docs/a.md in the work tree,
  // while "../../elsewhere/a.md" leads out of /repo.
  map.paths = {"a.md", "new.md", "/repo/docs/a.md", "../../elsewhere/a.md", "b.md"};
  map.urls = {
      {"https://added.test/", {{0, 4, 1}}},
      {"https://untouched.test/", {{0, 3, 1}, {4, 1, 1}}},
      {"https://also-elsewhere.test/", {{0, 1, 1}, {0, 5, 7}}},
      {"https://new-file.test/", {{1, 40, 2}}},
      {"https://absolute.test/", {{2, 5, 1}}},
      {"https://outside.test/", {{3, 4, 1}}},
      {"https://file-root.test/", {{0, 0, 0}}},
  };
  // A file root's URLs name it alone; their lines are in a second map.
  UrlMap places;
  places.paths = {"a.md"};
  places.urls = {{"https://file-root.test/", {{0, 2, 1}, {0, 5, 1}}}};

  EXPECT_EQ(changed.Apply(map, "/repo/docs", &places), 2U);
  std::vector<std::string> kept;
  for (const auto& [url, refs] : map.urls) kept.push_back(url);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"https://absolute.test/", "https://added.test/",
                                            "https://also-elsewhere.test/",
                                            "https://file-root.test/", "https://new-file.test/"}));
  // A kept URL keeps all of its references.
  EXPECT_EQ(map.urls["https://also-elsewhere.test/"].size(), 2U);
}

}  // namespace
}  // namespace korvel::fsurls
