#include "fsurls/collect.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/channel.h"
#include "base/paths.h"
#include "base/text.h"
#include "fsurls/extract.h"
#include "fsurls/glob.h"

namespace korvel::fsurls {
namespace {

// Files larger than this are skipped, and reading stops once more than this was read.
constexpr std::size_t kMaxFileSize = 2097152;
// Reading stops at the end of the line that takes the total past kMaxFileSize, but never
// holds more than this, however long that line is.
constexpr std::size_t kMaxContent = 2 * kMaxFileSize;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// One reading and extracting thread's buffer: room for the largest content, reused file
// after file.
class ContentBuffer {
 public:
  ContentBuffer() : data_(std::make_unique_for_overwrite<char[]>(kMaxContent)) {}

  // The content of the file as a line reader with the read limit sees it: everything up to
  // the end of the file or a read error, or up to the end of the line that takes the total
  // past the limit. None when the file cannot be opened or is no regular file once opened;
  // named pipes and devices are opened without blocking and never read.
  std::optional<std::string_view> Read(const std::string& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::size_t size = 0;
    while (size < kMaxContent) {
      const ssize_t n = ::read(fd.get(), data_.get() + size, kMaxContent - size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const std::size_t before = size;
      size += static_cast<std::size_t>(n);
      if (size <= kMaxFileSize) continue;
      const std::size_t from = std::max(before, kMaxFileSize);
      if (const void* nl = std::memchr(data_.get() + from, '\n', size - from)) {
        size = static_cast<std::size_t>(static_cast<const char*>(nl) - data_.get()) + 1;
        break;
      }
    }
    return std::string_view(data_.get(), size);
  }

 private:
  std::unique_ptr<char[]> data_;
};

// Hashing for lookups by string_view without making a string first.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One URL as one thread gathers it: whether the URL patterns ignore it (decided once) and
// its references.
struct GatheredURL {
  bool ignored = false;
  std::vector<std::string> refs;
};
using PartialMap = std::unordered_map<std::string, GatheredURL, TextHash, std::equal_to<>>;

// Adds the references of one file's content ("rel|line|col") under each kept URL.
void CollectContent(std::string_view content, const std::string& rel,
                    const UrlPatterns& urlPatterns, PartialMap& urls) {
  if (std::memchr(content.data(), '\0', content.size()) != nullptr) return;  // binary
  // Several passes usually find one occurrence; each URL and offset counts once.
  std::vector<std::pair<std::int64_t, std::string_view>> kept;
  for (const matchCandidate& m : extractCandidateMatches(content)) {
    const std::string_view url = sanitizeURLToken(m.URL);
    if (!url.empty()) kept.emplace_back(m.Offset, url);
  }
  if (kept.empty()) return;
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  const LineIndex lines(content);
  for (const auto& [offset, url] : kept) {
    auto it = urls.find(url);
    if (it == urls.end()) {
      it = urls.emplace(std::string(url), GatheredURL{isURLIgnored(url, urlPatterns), {}}).first;
    }
    if (it->second.ignored) continue;
    const LineCol at = lines.At(offset);
    it->second.refs.push_back(fmt::format("{}|{}|{}", rel, at.line, at.col));
  }
}

// Sorts each list and drops repeated references, spread over up to threads threads.
void SortReferences(UrlMap& urls, std::size_t threads) {
  std::vector<std::vector<std::string>*> lists;
  lists.reserve(urls.size());
  for (auto& [url, refs] : urls) lists.push_back(&refs);
  std::atomic<std::size_t> next = 0;
  auto sortSome = [&] {
    for (std::size_t i = next++; i < lists.size(); i = next++) {
      std::vector<std::string>& refs = *lists[i];
      std::sort(refs.begin(), refs.end());
      refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
    }
  };
  std::vector<std::jthread> helpers;
  for (std::size_t i = 1; i < std::min(threads, lists.size()); ++i) helpers.emplace_back(sortSome);
  sortSome();
}

// A file the walk chose, to be read and extracted.
struct FileJob {
  std::string walkPath;
  std::string rel;
};

// Reads and extracts the chosen files: on the walking thread when only one CPU is ours,
// otherwise on one worker per CPU while the walk goes on. Only the URL map depends on the
// files' contents, and it does not depend on the order in which they are read.
class Extractors {
 public:
  explicit Extractors(const UrlPatterns& urlPatterns)
      : urlPatterns_(urlPatterns), partials_(WorkerCount()) {
    if (partials_.size() == 1) {
      buffer_.emplace();
      return;
    }
    for (PartialMap& partial : partials_) {
      workers_.emplace_back([this, &partial] {
        ContentBuffer buffer;
        while (std::optional<FileJob> job = jobs_.Pop()) Extract(*job, buffer, partial);
      });
    }
  }
  ~Extractors() { jobs_.Close(); }
  Extractors(const Extractors&) = delete;
  Extractors& operator=(const Extractors&) = delete;

  void Add(FileJob job) {
    if (workers_.empty()) {
      Extract(job, *buffer_, partials_.front());
    } else {
      jobs_.Push(std::move(job));
    }
  }

  // Waits for every file and returns the URL map, each list sorted and distinct.
  UrlMap Finish() && {
    jobs_.Close();
    workers_.clear();
    UrlMap result;
    for (PartialMap& partial : partials_) {
      for (auto& [url, gathered] : partial) {
        if (gathered.refs.empty()) continue;  // only URLs with references appear
        std::vector<std::string>& into = result[url];
        if (into.empty()) {
          into = std::move(gathered.refs);
        } else {
          into.insert(into.end(), std::make_move_iterator(gathered.refs.begin()),
                      std::make_move_iterator(gathered.refs.end()));
        }
      }
      partial = {};
    }
    SortReferences(result, partials_.size());
    return result;
  }

 private:
  static std::size_t WorkerCount() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&cpus)));
  }

  void Extract(const FileJob& job, ContentBuffer& buffer, PartialMap& partial) const {
    if (const std::optional<std::string_view> content = buffer.Read(job.walkPath)) {
      CollectContent(*content, job.rel, urlPatterns_, partial);
    }
  }

  const UrlPatterns& urlPatterns_;
  std::vector<PartialMap> partials_;  // one per worker
  std::optional<ContentBuffer> buffer_;
  Channel<FileJob> jobs_{1024};
  std::vector<std::jthread> workers_;  // declared last: joined before the rest goes
};

// One entry as the walk visits it.
struct Entry {
  const std::string& walkPath;
  std::string_view name;   // the last element of the walk path
  const std::string& rel;  // relative to the cleaned root
  bool isDir = false;
  bool failed = false;  // the entry or its directory listing could not be read
};

enum class Next { kContinue, kSkipDir };

std::string JoinName(const std::string& dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  std::string out = dir;
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

struct DirEntry {
  std::string name;
  bool isDir;
};

// The entries of a directory in byte order of their names; failed when the directory
// could not be read (entries read before a failure are kept).
struct Listing {
  std::vector<DirEntry> entries;
  bool failed = false;
};

Listing ReadDirectory(const std::string& path) {
  Listing listing;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) {
    listing.failed = true;
    return listing;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  while (true) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      listing.failed = errno != 0;
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir =
          ::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    listing.entries.push_back({std::string(name), isDir});
  }
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return listing;
}

// Depth first, entries in byte order of their names, never following a symbolic link into
// a directory. A directory that cannot be read is visited a second time, failed.
template <class Visit>
void WalkEntry(const Entry& entry, Visit& visit) {
  if (visit(entry) == Next::kSkipDir || !entry.isDir) return;
  const Listing listing = ReadDirectory(entry.walkPath);
  if (listing.failed) {
    if (visit(Entry{entry.walkPath, entry.name, entry.rel, entry.isDir, true}) == Next::kSkipDir) {
      return;
    }
  }
  for (const DirEntry& child : listing.entries) {
    const std::string walkPath = JoinName(entry.walkPath, child.name);
    const std::string rel = JoinName(entry.rel, child.name);
    WalkEntry(Entry{walkPath, child.name, rel, child.isDir}, visit);
  }
}

template <class Visit>
void Walk(const std::string& root, Visit& visit) {
  const std::string base = paths::Base(root);
  const std::string rel = ".";
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) {
    visit(Entry{root, base, rel, false, true});
    return;
  }
  WalkEntry(Entry{root, base, rel, S_ISDIR(st.st_mode)}, visit);
}

// What one collection decides before it walks.
class Collection {
 public:
  Collection(std::string_view rootPath, const std::vector<std::string>& globs,
             bool respectGitignore, const IgnoreMatcher* gitIgnore, const IgnoreMatcher* pathIgnore,
             const UrlPatterns& urlPatterns) {
    const std::string root = text::IsBlank(rootPath) ? "." : std::string(rootPath);
    cleanRoot_ = paths::Clean(root);
    struct stat st {};
    isFileRoot_ = ::stat(root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    if (!isFileRoot_ && respectGitignore) {
      if (gitIgnore == nullptr) {
        loadedGitIgnore_ = LoadGitIgnore(cleanRoot_);
        if (loadedGitIgnore_) gitIgnore = &*loadedGitIgnore_;
      }
      gitIgnore_ = gitIgnore;
    }
    if (pathIgnore != nullptr) {
      pathIgnore_ = pathIgnore;
      urlPatterns_ = urlPatterns;
    } else {
      loadedKorvelIgnore_ = LoadKorvelIgnore(cleanRoot_);
      if (loadedKorvelIgnore_.ign) pathIgnore_ = &*loadedKorvelIgnore_.ign;
      urlPatterns_ = loadedKorvelIgnore_.urlPatterns;
    }
    for (const std::string& glob : globs) {
      const std::string_view pattern = text::TrimSpace(glob);
      if (pattern.empty()) continue;
      hasPatterns_ = true;
      // A malformed pattern matches nothing.
      if (Expected<Glob> compiled = Glob::Compile(pattern)) patterns_.push_back(*compiled);
    }
  }

  const std::string& cleanRoot() const { return cleanRoot_; }
  bool isFileRoot() const { return isFileRoot_; }
  const UrlPatterns& urlPatterns() const { return urlPatterns_; }

  bool Ignored(std::string_view path) const {
    return (gitIgnore_ != nullptr && gitIgnore_->Match(path)) ||
           (pathIgnore_ != nullptr && pathIgnore_->Match(path));
  }

  bool ShouldInclude(std::string_view rel) const {
    return !hasPatterns_ || std::any_of(patterns_.begin(), patterns_.end(),
                                        [&](const Glob& g) { return g.Match(rel); });
  }

 private:
  std::string cleanRoot_;
  bool isFileRoot_ = false;
  std::optional<IgnoreMatcher> loadedGitIgnore_;
  KorvelIgnore loadedKorvelIgnore_;
  const IgnoreMatcher* gitIgnore_ = nullptr;
  const IgnoreMatcher* pathIgnore_ = nullptr;
  UrlPatterns urlPatterns_;
  bool hasPatterns_ = false;
  std::vector<Glob> patterns_;
};

void DebugPath(std::string_view what, std::string_view path) {
  if (text::IsDebugEnv()) {
    out::Print(fmt::format("::debug:: {}: {}\n", what, text::EscapeWorkflowValue(path)));
  }
}

bool IsIgnoreFile(std::string_view name, std::string_view rel) {
  return name == ".korvelignore" || rel == ".korvelignore" || rel.ends_with("/.korvelignore");
}

// Whether the entry passes the size test, from its own information (not following links).
bool SmallEnough(const std::string& walkPath) {
  struct stat st {};
  return ::lstat(walkPath.c_str(), &st) == 0 && st.st_size <= static_cast<off_t>(kMaxFileSize);
}

// The working directory, or "." when it cannot be determined.
std::string WorkingDirectory() {
  std::string buf(PATH_MAX, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return ".";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

}  // namespace

Expected<UrlMap> CollectURLsWithIgnoreConfig(std::string_view rootPath,
                                             const std::vector<std::string>& globs,
                                             bool respectGitignore, const IgnoreMatcher* gitIgnore,
                                             const IgnoreMatcher* pathIgnore,
                                             const UrlPatterns& urlPatterns) {
  const Collection c(rootPath, globs, respectGitignore, gitIgnore, pathIgnore, urlPatterns);
  Extractors extractors(c.urlPatterns());
  auto visit = [&](const Entry& e) {
    DebugPath("Walking path", e.walkPath);
    if (e.failed) return Next::kContinue;
    if (c.Ignored(e.walkPath)) {
      DebugPath("Ignoring path", e.walkPath);
      return Next::kContinue;  // an ignored directory is still entered
    }
    if (e.isDir) return e.name == ".git" ? Next::kSkipDir : Next::kContinue;
    if (IsIgnoreFile(e.name, e.rel) || !SmallEnough(e.walkPath)) return Next::kContinue;
    std::string rel = c.isFileRoot() && e.rel == "." ? paths::Base(e.walkPath) : e.rel;
    if (!c.ShouldInclude(rel)) return Next::kContinue;
    extractors.Add({e.walkPath, std::move(rel)});
    return Next::kContinue;
  };
  Walk(c.cleanRoot(), visit);
  return std::move(extractors).Finish();
}

Expected<UrlMap> CollectURLsProgressWithIgnoreConfig(std::string_view rootPath,
                                                     const std::vector<std::string>& globs,
                                                     bool respectGitignore, const OnFile& onFile,
                                                     const IgnoreMatcher* gitIgnore,
                                                     const IgnoreMatcher* pathIgnore,
                                                     const UrlPatterns& urlPatterns) {
  const Collection c(rootPath, globs, respectGitignore, gitIgnore, pathIgnore, urlPatterns);
  const std::string cwd = WorkingDirectory();
  Extractors extractors(c.urlPatterns());
  auto visit = [&](const Entry& e) {
    DebugPath("Walking path", e.walkPath);
    if (e.failed) return Next::kContinue;
    if (e.isDir) return e.name == ".git" ? Next::kSkipDir : Next::kContinue;
    // Relative to the working directory; a relative walk path already is.
    Expected<std::string> rel = paths::Rel(cwd, e.walkPath);
    if (!rel) rel = e.walkPath;
    if (IsIgnoreFile(e.name, *rel)) return Next::kContinue;
    if (c.Ignored(*rel)) {
      DebugPath("Ignoring file", *rel);
      return Next::kContinue;
    }
    if (!SmallEnough(e.walkPath) || !c.ShouldInclude(*rel)) return Next::kContinue;
    if (onFile) onFile(*rel);
    extractors.Add({e.walkPath, std::move(*rel)});
    return Next::kContinue;
  };
  Walk(c.cleanRoot(), visit);
  return std::move(extractors).Finish();
}

Expected<UrlMap> CollectURLsProgress(std::string_view rootPath,
                                     const std::vector<std::string>& globs, bool respectGitignore,
                                     const OnFile& onFile) {
  return CollectURLsProgressWithIgnoreConfig(rootPath, globs, respectGitignore, onFile, nullptr,
                                             nullptr, UrlPatterns{});
}

}  // namespace korvel::fsurls
