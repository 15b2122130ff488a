// A fuzzed git ignore file against fuzzed walk entries: the rules' tables and automata name
// the same last matching rule as the plain reading of the file, each pattern matched by
// backtracking over its text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fsurls/git_ignore_file.h"
#include "fsurls/git_ignore_reference.h"
#include "harness.h"

namespace {

// Enough lines to span several of the rules' automata; paths short enough for the reference
// to stay fast.
constexpr std::size_t kMaxContent = 64 << 10;
constexpr std::size_t kMaxPaths = 16;
constexpr std::size_t kMaxPathBytes = 128;

// A path as a walk hands it over: no empty element, no leading or trailing "/".
bool WalkPath(std::string_view path) {
  return !path.empty() && !path.starts_with('/') && !path.ends_with('/') &&
         path.find("//") == std::string_view::npos && path.size() <= kMaxPathBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  const auto [content, pathText] = SplitOnce(AsText(data, size), '\0');
  if (content.size() > kMaxContent) return 0;
  const korvel::fsurls::GitIgnoreFile rules(".gitignore", content);
  const korvel::fsurls::testing::GitIgnoreReference reference(content);

  std::size_t tested = 0;
  for (std::string_view path : korvel::text::Split(pathText, "\n")) {
    // A trailing "/" marks a directory.
    const bool isDir = path.ends_with('/');
    if (isDir) path.remove_suffix(1);
    if (!WalkPath(path)) continue;
    if (tested++ == kMaxPaths) break;
    const korvel::fsurls::GitRule* got = rules.Match(path, isDir);
    const auto want = reference.Match(path, isDir);
    Require(
        got != nullptr ? want && want->line == got->line && want->negative == got->negative : !want,
        "the rules name another last matching rule than the plain reading", [&] {
          return Quoted(path) + (isDir ? " (a directory)" : "") + ": " +
                 (got != nullptr ? "line " + std::to_string(got->line) : "no rule") + " against " +
                 (want ? "line " + std::to_string(want->line) : "no rule");
        });
  }
  return 0;
}
