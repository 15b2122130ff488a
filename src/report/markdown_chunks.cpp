#include "report/markdown_chunks.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string_view>

#include "base/text.h"
#include "base/utf8.h"
#include "report/markdown.h"

namespace korvel::report {
namespace {

// The room below which an entry is not shortened in place: a chunk holding only a preamble
// that leaves less is closed first.
constexpr std::size_t kMinEntryRoom = 1024;

// The last line of a shortened entry; none when no line was left out.
std::string MoreReferencesLine(std::size_t leftOut) {
  if (leftOut == 0) return "";
  return fmt::format("  - \u2026 and {} more references\n", leftOut);
}

// The longest leading part of `line` of at most `size` bytes that ends on a character
// boundary.
std::string_view CutAtCharacter(std::string_view line, std::size_t size) {
  std::size_t end = 0;
  while (end < line.size()) {
    const std::size_t len = std::max<std::size_t>(1, utf8::SequenceAt(line, end));
    if (end + len > size) break;
    end += len;
  }
  return line.substr(0, end);
}

// An entry (its first line, then its file lines) shortened to at most `room` bytes: the first
// line, as many of the next lines as fit, and a line counting the lines left out. A first
// line that cannot fit with that count is cut and ends in an ellipsis.
std::string ShortenedEntry(std::span<const std::string_view> lines, std::size_t room) {
  const auto rest = lines.subspan(1);
  auto leftOut = static_cast<std::size_t>(std::count_if(
      rest.begin(), rest.end(), [](std::string_view l) { return !text::IsBlank(l); }));
  std::string kept;
  const std::string first = std::string(lines[0]) + "\n";
  if (first.size() + MoreReferencesLine(leftOut).size() > room) {
    const std::string_view ellipsis = "\u2026\n";
    const std::size_t tail = MoreReferencesLine(leftOut).size() + ellipsis.size();
    kept.append(CutAtCharacter(lines[0], room > tail ? room - tail : 0)).append(ellipsis);
    return kept + MoreReferencesLine(leftOut);
  }
  kept = first;
  for (const std::string_view line : rest) {
    const std::size_t after = leftOut - (text::IsBlank(line) ? 0 : 1);
    if (kept.size() + line.size() + 1 + MoreReferencesLine(after).size() > room) break;
    kept.append(line).append("\n");
    leftOut = after;
  }
  return kept + MoreReferencesLine(leftOut);
}

}  // namespace

std::vector<std::string> chunkMarkdownByURL(std::string_view report) {
  const std::vector<std::string_view> lines = text::Split(report, "\n");
  std::size_t heading = 0;
  while (heading < lines.size() && text::TrimSpace(lines[heading]) != kFailuresHeading) ++heading;
  if (heading == lines.size()) return {std::string(report)};

  // The lines up to and including the heading, joined, plus one line feed.
  const auto headingEnd =
      static_cast<std::size_t>(lines[heading].data() - report.data()) + lines[heading].size();
  const std::string preamble = std::string(report.substr(0, headingEnd)) + "\n";
  std::vector<std::string> chunks;
  std::string current = preamble;
  bool holdsEntry = false;
  const auto close = [&] {
    chunks.push_back(std::move(current));
    current.clear();
    holdsEntry = false;
  };
  const auto addEntry = [&](std::span<const std::string_view> entryLines) {
    std::string entry;
    for (const std::string_view line : entryLines) entry.append(line).append("\n");
    if (current.size() + entry.size() > kChunkLimit && holdsEntry) close();
    // A preamble that leaves too little room for a shortened entry goes alone.
    if (current.size() + entry.size() > kChunkLimit &&
        current.size() + kMinEntryRoom > kChunkLimit && !current.empty()) {
      close();
    }
    if (current.size() + entry.size() > kChunkLimit) {
      entry = ShortenedEntry(entryLines, kChunkLimit - current.size());
    }
    current += entry;
    holdsEntry = true;
  };

  const auto startsEntry = [](std::string_view line) { return line.starts_with("- "); };
  std::size_t i = heading + 1;
  while (i < lines.size()) {
    if (text::IsBlank(lines[i])) {
      ++i;
    } else if (startsEntry(lines[i])) {
      // The entry line with everything up to the next entry line: its file lines, and any
      // blank lines among them.
      std::size_t end = i + 1;
      while (end < lines.size() && !startsEntry(lines[end])) ++end;
      addEntry(std::span(lines).subspan(i, end - i));
      i = end;
    } else {
      addEntry(std::span(lines).subspan(i, 1));
      ++i;
    }
  }
  if (!text::IsBlank(current)) chunks.push_back(std::move(current));
  return chunks;
}

}  // namespace korvel::report
