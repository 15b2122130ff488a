/*
 * Reads diffs into a map from file path to changed line ranges, then uses it to drop from a URL
 * map the URLs that no changed line refers to. AddDiff and AddFile fill the map and can be called
 * repeatedly, each adding to what is there. They have to run before Apply, which would drop every
 * URL if nothing had been added. Apply first resolves each path of the URL map to its changes, so
 * that a reference needs just an index and a range test.
 */
#include "fsurls/changed_lines.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "base/paths.h"

namespace korvel::fsurls {
namespace {

// The whole text must be digits: from_chars stops at the first other character, so "12x" fails the
// end test, and a value above 4294967295 fails with an error code.
std::optional<std::uint32_t> Number(std::string_view s) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "12,3" or "12" (a count of one) from a hunk header's range.
std::optional<std::pair<std::uint32_t, std::uint32_t>> Range(std::string_view s) {
  // Without a comma, npos as the length makes the first substr take the whole text.
  const std::size_t comma = s.find(',');
  const std::optional<std::uint32_t> start = Number(s.substr(0, comma));
  const std::optional<std::uint32_t> count = comma == std::string_view::npos
                                                 ? std::optional<std::uint32_t>(1)
                                                 : Number(s.substr(comma + 1));
  if (!start || !count) return std::nullopt;
  return std::pair{*start, *count};
}

// The old and the new range of "@@ -a,b +c,d @@ ...".
std::optional<
    std::pair<std::pair<std::uint32_t, std::uint32_t>, std::pair<std::uint32_t, std::uint32_t>>>
HunkHeader(std::string_view line) {
  // "@@ -3,0 +4,2 @@ void f()" gives (3,0) and (4,2); whatever follows the second "@@" is ignored.
  if (!line.starts_with("@@ -")) return std::nullopt;
  line.remove_prefix(4);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto old = Range(line.substr(0, space));
  line.remove_prefix(space + 1);
  if (!line.starts_with('+')) return std::nullopt;
  const std::size_t end = line.find(" @@");
  if (end == std::string_view::npos) return std::nullopt;
  const auto now = Range(line.substr(1, end - 1));
  if (!old || !now) return std::nullopt;
  return std::pair{*old, *now};
}

int OctalDigit(char c) {
  return c >= '0' && c <= '7' ? c - '0' : -1;
}

}  // namespace

bool FileChanges::Covers(std::uint32_t line) const {
  if (wholeFile) return true;
  for (const auto& [first, last] : ranges) {
    if (line >= first && line <= last) return true;
  }
  return false;
}

std::optional<std::string> DiffPath(std::string_view field, std::string_view prefix) {
  std::string path;
  if (field.starts_with('"')) {
    std::size_t i = 1;
    for (; i < field.size() && field[i] != '"'; ++i) {
      if (field[i] != '\\') {
        path += field[i];
        continue;
      }
      // Steps onto the character after the backslash; a field that ends there is malformed.
      if (++i == field.size()) return std::nullopt;
      const char c = field[i];
      // A byte as three octal digits: "\303\251" gives 195 and 169, the two UTF-8 bytes of "é".
      if (OctalDigit(c) >= 0) {
        if (i + 2 >= field.size() || OctalDigit(field[i + 1]) < 0 || OctalDigit(field[i + 2]) < 0) {
          return std::nullopt;
        }
        const int v = OctalDigit(c) * 64 + OctalDigit(field[i + 1]) * 8 + OctalDigit(field[i + 2]);
        // Three octal digits reach 511, so "\400" (256) does not fit a byte.
        if (v > 0xFF) return std::nullopt;
        path += static_cast<char>(v);
        // Skips two digits; the loop's own increment passes the third.
        i += 2;
        continue;
      }
      switch (c) {
        case 'a':
          path += '\a';
          break;
        case 'b':
          path += '\b';
          break;
        case 't':
          path += '\t';
          break;
        case 'n':
          path += '\n';
          break;
        case 'v':
          path += '\v';
          break;
        case 'f':
          path += '\f';
          break;
        case 'r':
          path += '\r';
          break;
        case '"':
          path += '"';
          break;
        case '\\':
          path += '\\';
          break;
        default:
          return std::nullopt;
      }
    }
    // The closing quote must exist and be the last character of the field.
    if (i >= field.size() || i + 1 != field.size()) return std::nullopt;
  } else {
    if (field.ends_with('\t')) field.remove_suffix(1);
    path = field;
  }
  // Checked after unquoting, because the prefix stands inside the quotes. A bare prefix is
  // refused, so a returned path is never empty.
  if (!path.starts_with(prefix) || path.size() == prefix.size()) return std::nullopt;
  return path.substr(prefix.size());
}

Status ChangedLines::AddDiff(std::string_view diff) {
  FileChanges* file = nullptr;  // the file the hunks below change; null for a deleted one
  std::uint32_t oldLeft = 0;    // the hunk's lines still to come
  std::uint32_t newLeft = 0;
  for (std::size_t number = 1; !diff.empty(); ++number) {
    const std::size_t end = diff.find('\n');
    const std::string_view line = diff.substr(0, end);
    diff.remove_prefix(end == std::string_view::npos ? diff.size() : end + 1);
    const auto bad = [&] { return Fail(fmt::format("line {} of the diff does not read", number)); };
    // Inside a hunk the counts decide, not the look of a line: an added line "++ b/x" appears as
    // "+++ b/x" and must not be taken for a file header. A line starting with a backslash uses up
    // no count.
    if (oldLeft > 0 || newLeft > 0) {
      if (line.starts_with('-') && oldLeft > 0) {
        --oldLeft;
      } else if (line.starts_with('+') && newLeft > 0) {
        --newLeft;
      } else if (line.starts_with(' ') && oldLeft > 0 && newLeft > 0) {
        --oldLeft;
        --newLeft;
      } else if (!line.starts_with('\\')) {
        return bad();
      }
      continue;
    }
    // Forgets the previous file, so that a hunk cannot be credited to it before the next "+++"
    // line.
    if (line.starts_with("diff ")) {
      file = nullptr;
    } else if (line.starts_with("+++ ")) {
      const std::string_view field = line.substr(4);
      if (field == "/dev/null") {
        // The hunks of a deleted file are still counted down below, but recorded nowhere.
        file = nullptr;
        continue;
      }
      const std::optional<std::string> path = DiffPath(field, "b/");
      if (!path) return bad();
      // Creates the entry or finds the one from an earlier diff. The pointer stays valid while
      // others are added, since std::map does not move its elements.
      file = &files_[*path];
    } else if (line.starts_with("@@ ")) {
      const auto hunk = HunkHeader(line);
      if (!hunk) return bad();
      oldLeft = hunk->first.second;
      newLeft = hunk->second.second;
      // "+11,3" records 11 to 13. A hunk that only deletes has a new count of 0 and adds no range;
      // for "+0,0" the subtraction would wrap round and cover the whole file.
      if (file != nullptr && newLeft > 0) {
        file->ranges.emplace_back(hunk->second.first, hunk->second.first + newLeft - 1);
      }
    }
    // Anything else is an extended header line ("index ...", "new file mode ...", "---") or
    // the "\ No newline at end of file" after a hunk.
  }
  if (oldLeft > 0 || newLeft > 0) return Fail("the diff ends inside a hunk");
  return {};
}

// Ranges already recorded for the path stay, but no longer matter to Covers.
void ChangedLines::AddFile(std::string path) {
  files_[std::move(path)].wholeFile = true;
}

// The map's transparent comparator allows the lookup without building a string. The result points
// into this object.
const FileChanges* ChangedLines::Find(std::string_view path) const {
  const auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

std::vector<const FileChanges*> ChangedLines::ForPaths(const UrlMap& map,
                                                       std::string_view baseDir) const {
  std::vector<const FileChanges*> changes(map.paths.size());
  // The slash keeps "/work/repo-old" from passing as part of "/work/repo"; the root directory
  // already ends in one.
  const std::string topSlash = top_ == "/" ? top_ : top_ + "/";
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const std::string& path = map.paths[i];
    const std::string full = paths::Clean(paths::IsAbs(path) ? path : paths::Join(baseDir, path));
    // With top "/repo" and base "/repo/docs", "a.md" is looked up as "docs/a.md". A path outside
    // the top keeps its null.
    if (full.starts_with(topSlash))
      changes[i] = Find(std::string_view(full).substr(topSlash.size()));
  }
  return changes;
}

std::size_t ChangedLines::Apply(UrlMap& map, std::string_view baseDir, const UrlMap* places) const {
  const std::vector<const FileChanges*> changes = ForPaths(map, baseDir);
  std::vector<const FileChanges*> placeChanges;
  if (places != nullptr) placeChanges = ForPaths(*places, baseDir);
  // ref.file is an index into the paths of the map that the reference came from, so references
  // must be paired with the changes computed for that same map.
  auto touched = [](const SourceRefs& refs, const std::vector<const FileChanges*>& of) {
    for (const SourceRef& ref : refs) {
      if (of[ref.file] != nullptr && of[ref.file]->Covers(ref.line)) return true;
    }
    return false;
  };
  std::size_t dropped = 0;
  for (auto it = map.urls.begin(); it != map.urls.end();) {
    const bool keep = touched(it->second, changes) ||
                      (places != nullptr && touched(places->RefsOf(it->first), placeChanges));
    if (keep) {
      ++it;
    } else {
      // erase returns the next element, so the iterator advances by itself only when a URL is
      // kept. map.paths is left alone, which keeps the file indexes valid.
      it = map.urls.erase(it);
      ++dropped;
    }
  }
  return dropped;
}

}  // namespace korvel::fsurls
