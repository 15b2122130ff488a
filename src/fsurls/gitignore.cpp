/*
 * Gathers the lines of a root's two ignore files into one list and compiles them into a single
 * matcher, leaving all parsing of rules to IgnoreMatcher.
 */
#include "fsurls/gitignore.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"

namespace korvel::fsurls {
namespace {

// Git itself ignores pattern files above this size; reading one counts as a failed read.
constexpr std::size_t kMaxPatternFileBytes = std::size_t{100} << 20;

// Appends every piece between newlines of a readable file, the last one included.
void AppendFile(const std::string& path, std::vector<std::string>& lines) {
  const auto content = files::ReadRegularFile(path, kMaxPatternFileBytes);
  // A failed read adds nothing, so the other file's rules still count.
  if (!content || content->size() > kMaxPatternFileBytes) return;
  // Pieces are copied because content ends with this function; a "\r" left at a line's end is
  // dropped later by ParseIgnoreLine.
  for (std::string_view piece : text::Split(*content, "\n")) lines.emplace_back(piece);
}

}  // namespace

std::optional<IgnoreMatcher> LoadGitIgnore(std::string_view root, const DebugLog& debug) {
  const std::string gi = paths::Join(root, ".gitignore");
  const std::string ge = paths::Join(root, ".git/info/exclude");

  debug.Line("::debug:: Checking for .gitignore at: {}\n", gi);
  if (!files::PathExists(gi)) {
    debug.Line("::debug:: .gitignore not found at: {}\n", gi);
    return std::nullopt;
  }
  std::vector<std::string> lines;
  debug.Line("::debug:: Reading .gitignore from: {}\n", gi);
  AppendFile(gi, lines);

  debug.Line("::debug:: Checking for .git/info/exclude at: {}\n", ge);
  if (files::PathExists(ge)) {
    debug.Line("::debug:: Reading .git/info/exclude from: {}\n", ge);
    // Must come after .gitignore, since the last matching rule decides: "*.log" there and
    // "!keep.log" here leave keep.log unignored.
    AppendFile(ge, lines);
  } else {
    debug.Line("::debug:: .git/info/exclude not found at: {}\n", ge);
  }

  // Counts raw lines, not rules: a file of comments alone still yields a matcher, which ignores
  // nothing.
  if (lines.empty()) {
    debug.Line("::debug:: .gitignore or .git/info/exclude is empty\n");
    return std::nullopt;
  }
  debug.Line("::debug:: Compiling .gitignore and .git/info/exclude\n");
  return IgnoreMatcher(lines);
}

}  // namespace korvel::fsurls
