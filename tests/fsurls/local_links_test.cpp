/*
 * Checks which link targets in a document tree get looked up on disk, and what error each failing
 * one gets. Both tests write files to a temporary directory, run the collector over it through
 * Outcomes, and compare the resulting map of targets, as written, to error texts. The first puts
 * all its cases into one README, so a single walk serves them all. The second scans a directory
 * below the root that a leading slash refers to.
 */
#include "fsurls/local_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fsurls/collect.h"
#include "support/temp_dir.h"

namespace korvel::fsurls {
namespace {

using testing::TempDir;

// Each target's outcome: "" when it passes, else its error.
std::map<std::string, std::string> Outcomes(const std::string& root, const std::string& rootDir) {
  LocalLinks local{rootDir, {}};
  const Expected<UrlMap> urls =
      CollectURLsWithIgnoreConfig(root, {"**/*"}, true, nullptr, nullptr, DebugLog(), &local);
  EXPECT_TRUE(urls.has_value());
  std::map<std::string, std::string> out;
  for (const LocalOutcome& o : SortedOutcomes(local.outcomes)) {
    // A second outcome for the same target would be dropped by emplace, so it fails the test
    // instead.
    EXPECT_TRUE(out.emplace(o.target, o.error).second) << o.target;
  }
  return out;
}

struct Case {
  std::string link;                  // a line of the README
  std::string target;                // as written
  std::optional<std::string> error;  // none: not checked at all
};

TEST(LocalLinks, EachKindOfTargetResolvesOrFailsWithItsReason) {
  TempDir dir;
  const std::string tree = dir / "tree";
  const std::string guide = tree + "/docs/guide.md";
  // Five lines, so L5 exists and L6 does not: the final newline starts no sixth line. The repeated
  // heading yields the anchors usage and usage-1, which leaves usage-2 without a match.
  dir.Write("tree/docs/guide.md", "# Guide\n## Usage\n## Usage\n## Build from source\nfive\n");
  dir.Write("tree/docs/my file.md", "x\n");
  dir.Write("tree/docs/sub/a.txt", "x\n");
  dir.Write("tree/img/logo.png", "png");
  dir.Write("tree/page.html", "<p id=\"intro\">x</p><a href=\"docs/guide.md#usage\">u</a>");
  // Has to exist, so that the cases reaching it fail for where it lies and not for being absent.
  dir.Write("outside.md", "# Outside\n");
  // Links planted in the tree: one to a file of the tree, two that lead out of it.
  std::filesystem::create_symlink("guide.md", tree + "/docs/alias.md");
  std::filesystem::create_symlink("../../outside.md", tree + "/docs/escape.md");
  std::filesystem::create_symlink("..", tree + "/up");
  const std::vector<Case> cases = {
      {"[a](docs/guide.md)", "docs/guide.md", ""},
      {"[a](docs/renamed.md)", "docs/renamed.md", "file not found: " + tree + "/docs/renamed.md"},
      {"[a](../outside.md)", "../outside.md", "outside the tree: " + dir / "outside.md"},
      {"[a](docs/alias.md#usage)", "docs/alias.md#usage", ""},
      {"[a](docs/escape.md#outside)", "docs/escape.md#outside",
       "outside the tree: " + tree + "/docs/escape.md"},
      {"[a](up/outside.md)", "up/outside.md", "outside the tree: " + tree + "/up/outside.md"},
      {"[a](docs/sub/)", "docs/sub/", ""},
      {"[a](docs/sub)", "docs/sub", ""},
      {"![a](img/logo.png)", "img/logo.png", ""},
      {"![a](img/missing.svg)", "img/missing.svg", "file not found: " + tree + "/img/missing.svg"},
      {"[a](docs/guide.md#build-from-source)", "docs/guide.md#build-from-source", ""},
      {"[a](docs/guide.md#building)", "docs/guide.md#building", "no heading building in " + guide},
      {"[a](docs/guide.md#usage-1)", "docs/guide.md#usage-1", ""},
      {"[a](docs/guide.md#usage-2)", "docs/guide.md#usage-2", "no heading usage-2 in " + guide},
      {"[a](docs/guide.md#L5)", "docs/guide.md#L5", ""},
      {"[a](docs/guide.md#L2-L5)", "docs/guide.md#L2-L5", ""},
      {"[a](docs/guide.md#L6)", "docs/guide.md#L6", "no line L6 in " + guide},
      {"[a](docs/sub#anything)", "docs/sub#anything", ""},
      {"[a](docs/my%20file.md?plain=1)", "docs/my%20file.md?plain=1", ""},
      {"[a](page.html#intro)", "page.html#intro", ""},
      {"[a](#local-links) [b][ref]", "#local-links", ""},
      {"<img src=\"img/gone.png\">", "img/gone.png", "file not found: " + tree + "/img/gone.png"},
      {"`[a](span.md)`", "span.md", std::nullopt},
      {"```\n[a](fence.md)\n```", "fence.md", std::nullopt},
      {"[a](mailto:a@b.example) [b](//host/x.md) <https://b.example/>", "mailto:a@b.example",
       std::nullopt},
      {"[a](/docs/guide.md)", "/docs/guide.md", std::nullopt},
      {"[ref]: docs/defined.md", "docs/defined.md", "file not found: " + tree + "/docs/defined.md"},
  };
  std::string readme = "# Local links\n";
  // The blank line ends each paragraph. Without it the closing reference definition would be read
  // as text of the case before, since a definition cannot interrupt a paragraph.
  for (const Case& c : cases) readme += c.link + "\n\n";
  dir.Write("tree/README.md", readme);

  // With an empty root directory a leading slash has no meaning, so /docs/guide.md stays unchecked
  // although tree/docs/guide.md exists.
  const std::map<std::string, std::string> outcomes = Outcomes(tree, "");
  for (const Case& c : cases) {
    const auto found = outcomes.find(c.target);
    // Asks whether an error is present, not whether it is empty: "" goes on to the last branch,
    // which demands an outcome that passed.
    if (!c.error) {
      EXPECT_EQ(found, outcomes.end()) << c.link;
    } else if (found == outcomes.end()) {
      ADD_FAILURE() << "not checked: " << c.link;
    } else {
      EXPECT_EQ(found->second, *c.error) << c.link;
    }
  }
  // No README line has this exact target, so its outcome shows that page.html was scanned too.
  EXPECT_EQ(outcomes.at("docs/guide.md#usage"), "") << "the HTML file's link";
  EXPECT_FALSE(outcomes.contains("//host/x.md"));
}

TEST(LocalLinks, RootDirSaysWhatSlashMeansAndIsNotLeft) {
  TempDir dir;
  dir.Write("site/docs/guide.md", "# Guide\n");
  // With site as the root, /../x.md leads to x.md beside site. That file is never written, yet the
  // expected error is "outside the tree", not "file not found".
  dir.Write("site/blog/post.md", "[a](/docs/guide.md#guide) [b](/docs/gone.md) [c](/../x.md)\n");
  const std::map<std::string, std::string> outcomes = Outcomes(dir / "site/blog", dir / "site");
  EXPECT_EQ(outcomes, (std::map<std::string, std::string>{
                          {"/docs/guide.md#guide", ""},
                          {"/docs/gone.md", "file not found: " + dir / "site/docs/gone.md"},
                          {"/../x.md", "outside the tree: " + dir / "x.md"},
                      }));
}

}  // namespace
}  // namespace korvel::fsurls
