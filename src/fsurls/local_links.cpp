#include "fsurls/local_links.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <expected>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsurls/document.h"

namespace korvel::fsurls {
namespace {

// A target file larger than this is read only this far for its headings and lines.
constexpr std::size_t kMaxTargetBytes = std::size_t{64} << 20;

// A target split into the path (query dropped, decoded) and the fragment (decoded), and
// whether it had one.
struct Target {
  std::string path;
  std::string fragment;
};

Target Split(std::string_view written) {
  const std::size_t hash = written.find('#');
  std::string_view path = written.substr(0, hash);
  path = path.substr(0, path.find('?'));
  return {text::PercentDecode(path),
          hash == std::string_view::npos ? "" : text::PercentDecode(written.substr(hash + 1))};
}

// The number n of a line anchor "Ln", or the larger of a range "Ln-Lm"; none for any other
// fragment.
std::optional<std::uint64_t> LineAnchor(std::string_view fragment) {
  auto number = [](std::string_view& s) -> std::optional<std::uint64_t> {
    if (s.size() < 2 || s[0] != 'L') return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data() + 1, s.data() + s.size(), n);
    if (ec != std::errc{} || end == s.data() + 1 || n == 0) return std::nullopt;
    s.remove_prefix(static_cast<std::size_t>(end - s.data()));
    return n;
  };
  std::optional<std::uint64_t> first = number(fragment);
  if (!first || fragment.empty()) return first;
  if (fragment[0] != '-') return std::nullopt;
  fragment.remove_prefix(1);
  const std::optional<std::uint64_t> last = number(fragment);
  if (!last || !fragment.empty()) return std::nullopt;
  return std::max(*first, *last);
}

std::uint64_t LineCount(std::string_view content) {
  const auto newlines =
      static_cast<std::uint64_t>(std::count(content.begin(), content.end(), '\n'));
  return newlines + (!content.empty() && content.back() != '\n' ? 1 : 0);
}

// Whether path stays within tree; a path the two cannot be compared for counts as within.
bool Within(const std::string& tree, const std::string& path) {
  const Expected<std::string> rel = paths::Rel(tree, path);
  return !rel || (*rel != ".." && !rel->starts_with("../"));
}

// What the checks need of a target file, however many links lead to it.
struct TargetFile {
  bool exists = false;
  bool isDir = false;
  bool leavesTree = false;  // in the tree by its path, outside once its links are resolved
  std::optional<std::uint64_t> lines;               // counted on the first line anchor
  std::optional<std::vector<std::string>> anchors;  // sorted, made on the first heading
};

class Checker {
 public:
  Checker(const std::string& tree, const std::string& rootDir)
      : tree_(tree),
        rootDir_(rootDir),
        realTree_(RealPath(tree)),
        realRootDir_(RealPath(rootDir)) {}

  // "" when the target of a link in the file at fsPath passes, else why it fails.
  std::string Check(const std::string& fsPath, std::string_view written) {
    const Target target = Split(written);
    std::string resolved;
    if (target.path.empty()) {
      resolved = fsPath;
    } else if (target.path.front() == '/') {
      resolved = paths::Join(rootDir_, target.path);
      if (!Within(rootDir_, resolved)) return "outside the tree: " + resolved;
    } else {
      resolved = paths::Join(paths::Dir(fsPath), target.path);
      if (!Within(tree_, resolved)) return "outside the tree: " + resolved;
    }
    TargetFile& file = Lookup(resolved);
    if (!file.exists) return "file not found: " + resolved;
    if (file.leavesTree) return "outside the tree: " + resolved;
    if (target.fragment.empty() || file.isDir || target.fragment.starts_with(":~:")) return "";
    if (const std::optional<std::uint64_t> line = LineAnchor(target.fragment)) {
      if (!file.lines) file.lines = LineCount(Content(resolved));
      return *file.lines >= *line ? "" : "no line " + target.fragment + " in " + resolved;
    }
    const DocumentKind kind = KindOf(resolved);
    if (kind == DocumentKind::kOther) return "";
    if (!file.anchors) {
      file.anchors = DocumentAnchors(Content(resolved), kind);
      std::sort(file.anchors->begin(), file.anchors->end());
    }
    return std::binary_search(file.anchors->begin(), file.anchors->end(), target.fragment)
               ? ""
               : "no heading " + target.fragment + " in " + resolved;
  }

 private:
  TargetFile& Lookup(const std::string& resolved) {
    const auto [it, added] = files_.try_emplace(resolved);
    if (added) {
      struct stat st {};
      it->second.exists = ::stat(resolved.c_str(), &st) == 0;
      it->second.isDir = it->second.exists && S_ISDIR(st.st_mode);
      it->second.leavesTree = it->second.exists && LeavesTree(resolved);
    }
    return it->second;
  }

  // A symbolic link planted in the tree must not have a file from elsewhere read, nor its
  // existence told, as part of the tree.
  bool LeavesTree(const std::string& resolved) const {
    const std::optional<std::string> real = RealPath(resolved);
    if (!real) return true;
    return !(realTree_ && Within(*realTree_, *real)) &&
           !(realRootDir_ && Within(*realRootDir_, *real));
  }

  static std::optional<std::string> RealPath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::expected<std::string, int> real = files::RealPath(path);
    return real ? std::optional(std::move(*real)) : std::nullopt;
  }

  // Read for each use, once or twice a file: the contents of the tree are not kept.
  static std::string Content(const std::string& resolved) {
    return files::ReadRegularFile(resolved, kMaxTargetBytes).value_or("");
  }

  const std::string& tree_;
  const std::string& rootDir_;
  const std::optional<std::string> realTree_;
  const std::optional<std::string> realRootDir_;
  std::unordered_map<std::string, TargetFile> files_;
};

}  // namespace

std::string OutcomeKey(std::string_view target, std::string_view error) {
  std::string key(target);
  key += '\0';
  key += error;
  return key;
}

LocalOutcome SplitOutcomeKey(std::string_view key) {
  const std::size_t nul = key.find('\0');
  if (nul == std::string_view::npos) return {key, {}};
  return {key.substr(0, nul), key.substr(nul + 1)};
}

std::string_view OutcomeTarget(std::string_view key) {
  return SplitOutcomeKey(key).target;
}

std::vector<LocalOutcome> SortedOutcomes(const UrlMap& outcomes) {
  std::vector<LocalOutcome> sorted;
  sorted.reserve(outcomes.urls.size());
  for (const auto& [key, refs] : outcomes.urls) {
    LocalOutcome outcome = SplitOutcomeKey(key);
    outcome.refs = &refs;
    sorted.push_back(outcome);
  }
  std::sort(sorted.begin(), sorted.end(), [](const LocalOutcome& a, const LocalOutcome& b) {
    return std::tie(a.target, a.error) < std::tie(b.target, b.error);
  });
  return sorted;
}

bool IsLocalTarget(std::string_view target, bool rootDirGiven) {
  if (target.empty() || target.starts_with("//")) return false;
  if (target.front() == '/') return rootDirGiven;
  return !BeginsWithScheme(target);
}

UrlMap CheckLocalLinks(std::vector<LocalOccurrence> occurrences,
                       const std::vector<std::string>& paths,
                       const std::vector<std::string>& fsPaths, const std::string& tree,
                       const std::string& rootDir) {
  std::sort(occurrences.begin(), occurrences.end(),
            [](const LocalOccurrence& a, const LocalOccurrence& b) {
              return std::tie(a.at.file, a.at.line, a.at.col) <
                     std::tie(b.at.file, b.at.line, b.at.col);
            });
  Checker checker(tree, rootDir);
  // One outcome per target in one directory (in one file, for a fragment alone).
  std::unordered_map<std::string, std::string> decided;
  std::unordered_map<std::uint32_t, std::uint32_t> fileIndex;
  UrlMap outcomes;
  for (LocalOccurrence& o : occurrences) {
    const std::string& fsPath = fsPaths[o.at.file];
    const bool sameFile = o.target.front() == '#' || o.target.front() == '?';
    std::string place = (sameFile ? fsPath : paths::Dir(fsPath)) + '\0' + o.target;
    auto [it, added] = decided.try_emplace(std::move(place));
    if (added) it->second = OutcomeKey(o.target, checker.Check(fsPath, o.target));
    const auto [at, fresh] =
        fileIndex.try_emplace(o.at.file, static_cast<std::uint32_t>(outcomes.paths.size()));
    if (fresh) outcomes.paths.push_back(paths[o.at.file]);
    outcomes.urls[it->second].push_back({at->second, o.at.line, o.at.col});
  }
  outcomes.Sort(1);
  return outcomes;
}

}  // namespace korvel::fsurls
