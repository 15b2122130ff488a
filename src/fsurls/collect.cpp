#include "fsurls/collect.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/channel.h"
#include "base/files.h"
#include "base/parallel.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "fsurls/document.h"
#include "fsurls/extract.h"
#include "fsurls/git_ignore_walk.h"
#include "fsurls/glob.h"
#include "fsurls/url_table.h"

namespace korvel::fsurls {
namespace {

// Files larger than this are skipped, and reading stops once more than this was read.
constexpr std::size_t kMaxFileSize = 2097152;
// Reading stops at the end of the line that takes the total past kMaxFileSize, but never
// holds more than this, however long that line is.
constexpr std::size_t kMaxContent = 2 * kMaxFileSize;

// The size test of a file, from its own information (not following links). A regular file
// may leave it to the reader, which tests the opened file's size: one system call fewer
// for the walk that has no use for the answer earlier. The information of a file that
// vanished after it was listed cannot be had.
enum class SizeTest { kPassed, kFailed, kOnOpen, kUnknown };

SizeTest TestSize(off_t size) {
  return size <= static_cast<off_t>(kMaxFileSize) ? SizeTest::kPassed : SizeTest::kFailed;
}

// Why the walk leaves a file or directory unread: each is told in one debug line, among
// the lines of skipped paths.
enum class Unread { kTooLarge, kBinary, kUnreadable, kUnreadableDirectory, kLinkOutOfRoot };

std::string UnreadReason(Unread why) {
  switch (why) {
    case Unread::kTooLarge:
      return fmt::format("Skipping file over the size limit of {} bytes", kMaxFileSize);
    case Unread::kBinary:
      return "Skipping binary file (it holds NUL bytes, as UTF-16 text does)";
    case Unread::kUnreadable:
      return "Skipping file that cannot be read";
    case Unread::kUnreadableDirectory:
      return "Skipping directory that cannot be read";
    case Unread::kLinkOutOfRoot:
      return "Not following symbolic link to a target outside the root";
  }
  return {};
}

void DebugUnread(const DebugLog& debug, Unread why, std::string_view path) {
  debug.Skip("::debug:: {}: {}\n", UnreadReason(why), path);
}

// Why a file of the walk with this size test is not read, if it is for its size.
std::optional<Unread> UnreadForSize(SizeTest size) {
  if (size == SizeTest::kFailed) return Unread::kTooLarge;
  if (size == SizeTest::kUnknown) return Unread::kUnreadable;
  return std::nullopt;
}

// Where the walk opens an entry from: a directory it holds open (none: the working directory)
// and the path relative to it. A deep tree's paths grow past what one system call takes, so
// the walk opens a directory of its own wherever the path from the last one held grows longer
// than kAnchorSpan; a path relative to a held directory then stays below
// kAnchorSpan + NAME_MAX + 1, and the walk holds one descriptor per kAnchorSpan bytes of depth.
struct Location {
  std::shared_ptr<const UniqueFd> dir;  // shared with the reading jobs queued below it
  std::string path;

  int DirFd() const { return dir ? dir->Get() : AT_FDCWD; }
};

constexpr std::size_t kAnchorSpan = 1024;

// One reading and extracting thread's buffer: room for the largest content, reused file
// after file.
class ContentBuffer {
 public:
  ContentBuffer() : data_(std::make_unique_for_overwrite<char[]>(kMaxContent)) {}

  // The content of the file as a line reader with the read limit sees it: everything up to
  // the end of the file or a read error, or up to the end of the line that takes the total
  // past the limit. None, and why, when the file cannot be opened or is no regular file once
  // opened; named pipes and devices are opened without blocking and never read. With the size
  // test left to it, a file over the size limit gives none too.
  std::expected<std::string_view, std::optional<Unread>> Read(const Location& at,
                                                              SizeTest sizeTest) {
    const std::expected<files::RegularFile, int> file =
        files::OpenRegularFileAt(at.DirFd(), at.path.c_str());
    if (!file) {
      return std::unexpected(file.error() != 0 ? std::optional(Unread::kUnreadable) : std::nullopt);
    }
    if (sizeTest == SizeTest::kOnOpen && TestSize(file->size) == SizeTest::kFailed) {
      return std::unexpected(Unread::kTooLarge);
    }
    std::size_t size = 0;
    while (size < kMaxContent) {
      const ssize_t n = ::read(file->fd.Get(), data_.get() + size, kMaxContent - size);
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

// One occurrence as a reading thread gathers it: the URL's number in the table, and where.
struct Occurrence {
  std::uint32_t url;
  SourceRef at;
};

// One thread's occurrences, in blocks of pages of their own that are mapped as they fill and
// given back to the system one by one once placed: the heap memory a finished thread frees
// would stay with the process.
class Occurrences {
 public:
  void Add(const Occurrence& o) {
    if (blocks_.empty() || used_ == kPerBlock) {
      blocks_.emplace_back();
      used_ = 0;
    }
    blocks_.back().data()[used_++] = o;
  }

  template <class Fn>
  void ForEach(Fn fn) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::size_t n = b + 1 == blocks_.size() ? used_ : kPerBlock;
      for (std::size_t i = 0; i < n; ++i) fn(blocks_[b].data()[i]);
    }
  }

  // ForEach that gives each block back once it is done.
  template <class Fn>
  void Drain(Fn fn) {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::size_t n = b + 1 == blocks_.size() ? used_ : kPerBlock;
      for (std::size_t i = 0; i < n; ++i) fn(blocks_[b].data()[i]);
      blocks_[b].Release();
    }
    blocks_.clear();
    used_ = 0;
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  static constexpr std::size_t kPerBlock = kBlockBytes / sizeof(Occurrence);

  class Block {
   public:
    Block()
        : data_(::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0)) {
      if (data_ == MAP_FAILED) throw std::bad_alloc();
    }
    Block(Block&& other) noexcept : data_(std::exchange(other.data_, MAP_FAILED)) {}
    Block& operator=(Block&& other) noexcept {
      if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, MAP_FAILED);
      }
      return *this;
    }
    ~Block() { Release(); }

    Occurrence* data() const { return static_cast<Occurrence*>(data_); }

    void Release() {
      if (data_ != MAP_FAILED) ::munmap(data_, kBlockBytes);
      data_ = MAP_FAILED;
    }

   private:
    void* data_;
  };

  std::vector<Block> blocks_;
  std::size_t used_ = 0;
};

// The table entries of the candidate texts one thread met last, by hash of the text: the same
// texts come back file after file, so most candidates are answered here, without cleaning them
// again and without the table's locks, in room that does not grow with the number of URLs. A
// slot holds no copy of its text: the table's copy of the cleaned URL and the few bytes that
// cleaning dropped around it make it up again.
class CleanedCandidates {
 public:
  // The entry of the URL that candidate cleans to; none when cleaning leaves nothing.
  std::optional<UrlTable::Entry> Find(std::string_view candidate, UrlTable& table) {
    Slot& slot = slots_[std::hash<std::string_view>{}(candidate) % kSlots];
    if (slot.Holds(candidate)) return slot.entry;
    const std::string_view url = sanitizeURLToken(candidate);
    if (url.empty()) return std::nullopt;
    const UrlTable::Entry entry = table.Find(url);
    slot.Keep(candidate, url, entry);
    return entry;
  }

  // Gives the room back; no lookup may follow.
  void Release() { slots_ = std::vector<Slot>(); }

 private:
  static constexpr std::size_t kSlots = 8192;  // 384 KiB per reading thread
  static constexpr std::size_t kAffixBytes = 14;

  struct Slot {
    UrlTable::Entry entry;   // an empty URL, which no kept candidate has, marks a slot not used
    std::uint32_t size = 0;  // of the whole candidate text
    std::uint8_t front = 0;  // bytes dropped before the URL, then those after it, in affixes
    std::uint8_t back = 0;
    std::array<char, kAffixBytes> affixes{};

    bool Holds(std::string_view candidate) const {
      const std::string_view url = entry.url;
      return !url.empty() && candidate.size() == size &&
             candidate.substr(0, front) == std::string_view(affixes.data(), front) &&
             candidate.substr(front, url.size()) == url &&
             candidate.substr(front + url.size()) == std::string_view(affixes.data() + front, back);
    }

    // url lies within candidate, as cleaning leaves it. A text that dropped more than the
    // slot holds is cleaned again each time.
    void Keep(std::string_view candidate, std::string_view url, const UrlTable::Entry& found) {
      const auto before = static_cast<std::size_t>(url.data() - candidate.data());
      const std::size_t after = candidate.size() - before - url.size();
      if (before + after > kAffixBytes) return;
      entry = found;
      size = static_cast<std::uint32_t>(candidate.size());
      front = static_cast<std::uint8_t>(before);
      back = static_cast<std::uint8_t>(after);
      candidate.substr(0, before).copy(affixes.data(), before);
      candidate.substr(before + url.size()).copy(affixes.data() + before, after);
    }
  };

  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
};

// A file a reading thread did not read.
struct SkippedFile {
  std::uint32_t file;
  Unread why;
  std::string walkPath;
};

// What one reading thread gathers: with debug lines on, also the files it did not read.
struct Gathered {
  CleanedCandidates cleaned;
  Occurrences found;
  std::vector<SkippedFile> skipped;
  std::vector<LocalOccurrence> local;
};

// Sorts a range made of a few ascending runs by merging neighbouring runs.
template <class It, class Less>
void MergeRuns(It first, It last, Less less) {
  std::vector<It> bounds{first};
  while (bounds.back() != last) bounds.push_back(std::is_sorted_until(bounds.back(), last, less));
  while (bounds.size() > 2) {
    std::vector<It> merged{first};
    for (std::size_t i = 0; i + 2 < bounds.size(); i += 2) {
      std::inplace_merge(bounds[i], bounds[i + 1], bounds[i + 2], less);
      merged.push_back(bounds[i + 2]);
    }
    if (bounds.size() % 2 == 0) merged.push_back(last);  // an odd run out stays as it is
    bounds = std::move(merged);
  }
}

// Adds the occurrences of each kept URL of one file's content.
void CollectContent(std::string_view content, std::uint32_t file, UrlTable& table,
                    Gathered& gathered) {
  // Several passes usually find one occurrence, often as the very same text; each text is
  // cleaned once, and each URL and offset counts once.
  // Each pass gives its candidates from left to right, so the list is a few ascending runs.
  std::vector<matchCandidate> candidates = extractCandidateMatches(content);
  auto extent = [](const matchCandidate& m) { return std::pair(m.Offset, m.URL.size()); };
  MergeRuns(
      candidates.begin(), candidates.end(),
      [&](const matchCandidate& a, const matchCandidate& b) { return extent(a) < extent(b); });
  std::vector<std::pair<std::int64_t, UrlTable::Entry>> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0 && extent(candidates[i]) == extent(candidates[i - 1])) continue;
    if (const auto entry = gathered.cleaned.Find(candidates[i].URL, table)) {
      kept.emplace_back(candidates[i].Offset, *entry);
    }
  }
  if (kept.empty()) return;
  // In order of offset already: only the URLs found at one offset need sorting. A URL's
  // number stands for its text.
  auto key = [](const auto& k) { return std::pair(k.first, k.second.id); };
  for (auto from = kept.begin(); from != kept.end();) {
    const auto to =
        std::find_if(from, kept.end(), [&](const auto& k) { return k.first != from->first; });
    if (to - from > 1) {
      std::sort(from, to, [&](const auto& a, const auto& b) { return key(a) < key(b); });
    }
    from = to;
  }
  kept.erase(std::unique(kept.begin(), kept.end(),
                         [&](const auto& a, const auto& b) { return key(a) == key(b); }),
             kept.end());
  LineCounter lines(content);  // offsets ascend
  for (const auto& [offset, entry] : kept) {
    if (entry.ignored) continue;
    const LineCol at = lines.At(offset);
    gathered.found.Add(
        {entry.id,
         {file, static_cast<std::uint32_t>(at.line), static_cast<std::uint32_t>(at.col)}});
  }
}

// Adds the local links of one Markdown or HTML file's content.
void CollectLocalLinks(std::string_view content, std::uint32_t file, DocumentKind kind,
                       bool rootDirGiven, std::vector<LocalOccurrence>& into) {
  if (!MayHoldLocalLinks(content, kind)) return;
  std::vector<DocumentLink> links = DocumentLinks(content, kind);
  LineCounter lines(content);  // offsets ascend
  for (DocumentLink& link : links) {
    if (!IsLocalTarget(link.target, rootDirGiven)) continue;
    const LineCol at = lines.At(static_cast<std::int64_t>(link.offset));
    into.push_back({{file, static_cast<std::uint32_t>(at.line), static_cast<std::uint32_t>(at.col)},
                    std::move(link.target)});
  }
}

// Where the local links of a collection are resolved: the tree they may not leave, and the
// directory the collection's paths are relative to ("" for the working directory).
struct LocalTree {
  std::string tree;
  std::string base;
};

// A file the walk chose, to be read and extracted; its walk path with debug lines on.
struct FileJob {
  Location at;
  std::uint32_t file;
  SizeTest size;
  std::string walkPath;
  DocumentKind kind;  // Other unless its local links are asked for
};

// Reads and extracts the chosen files: on the walking thread when only one CPU is ours or
// only one file is chosen, otherwise on one worker per CPU, started with the second file,
// while the walk goes on. Only the URL map depends on the files' contents, and it does not
// depend on the order in which they are read.
class Extractors {
 public:
  Extractors(const UrlPatterns& urlPatterns, const DebugLog& debug, LocalLinks* local)
      : table_(urlPatterns), debug_(debug), local_(local) {}
  ~Extractors() { jobs_.Close(); }
  Extractors(const Extractors&) = delete;
  Extractors& operator=(const Extractors&) = delete;

  // Called in walk order, from the walking thread only.
  void Add(Location at, std::string rel, SizeTest size, const std::string& walkPath) {
    const DocumentKind kind = local_ != nullptr ? KindOf(rel) : DocumentKind::Other;
    FileJob job{std::move(at), static_cast<std::uint32_t>(rels_.size()), size,
                debug_.SkipsOn() ? walkPath : std::string(), kind};
    rels_.push_back(std::move(rel));
    if (!started_) {
      if (!first_) {
        first_ = std::move(job);
        return;
      }
      Start();
      Dispatch(std::move(*first_));
      first_.reset();
    }
    Dispatch(std::move(job));
  }

  // Waits for every file and returns the URL map, each list sorted and distinct. Each URL's
  // list is made at its final size, and each thread's occurrences are let go once placed.
  // The files that were not read are told in walk order. The local links, when asked for,
  // are checked against where.
  UrlMap Finish(const LocalTree& where) && {
    if (first_) ExtractHere(*first_);
    Flush();
    jobs_.Close();
    workers_.clear();
    DebugUnreadFiles();
    if (local_ != nullptr) CheckLocal(where);
    std::vector<std::string> urls = table_.TakeUrls();
    std::vector<std::uint32_t> counts(urls.size());
    for (const Gathered& gathered : gathered_) {
      gathered.found.ForEach([&](const Occurrence& o) { ++counts[o.url]; });
    }
    std::vector<SourceRefs> lists(urls.size());
    for (std::size_t i = 0; i < lists.size(); ++i) lists[i].reserve(counts[i]);
    for (Gathered& gathered : gathered_) {
      gathered.found.Drain([&](const Occurrence& o) { lists[o.url].push_back(o.at); });
      gathered.cleaned.Release();
    }
    UrlMap result;
    result.paths = std::move(rels_);
    result.urls.reserve(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
      // Only URLs with references: an ignored one has none.
      if (!lists[i].empty()) result.urls.emplace(std::move(urls[i]), std::move(lists[i]));
    }
    result.Sort(gathered_.size());
    return result;
  }

 private:
  void Start() {
    started_ = true;
    const std::size_t cpus = UsableCpus();
    if (cpus == 1) return;
    gathered_.resize(cpus);  // before any worker holds a reference into it
    try {
      for (std::size_t i = 0; i < cpus; ++i) {
        workers_.emplace_back([this, &gathered = gathered_[i]] {
          ContentBuffer buffer;
          while (std::optional<std::vector<FileJob>> batch = jobs_.Pop()) {
            for (const FileJob& job : *batch) Extract(job, buffer, gathered);
          }
        });
      }
    } catch (const std::system_error&) {
      // Fewer workers than CPUs, or none: then the walking thread reads the files itself.
    }
  }

  // Files go to the workers in batches that grow with the number of files: one hand-over
  // per file would wake the workers once per file in a tree of many small files, while a
  // tree of a few large files needs each on its own to spread them over the workers.
  void Dispatch(FileJob job) {
    if (workers_.empty()) {
      ExtractHere(job);
      return;
    }
    batch_.push_back(std::move(job));
    if (batch_.size() >= std::min(kMaxBatch, 1 + rels_.size() / 256)) Flush();
  }

  void Flush() {
    if (!batch_.empty()) jobs_.Push(std::exchange(batch_, {}));
  }

  void ExtractHere(const FileJob& job) {
    if (!buffer_) buffer_.emplace();
    Extract(job, *buffer_, gathered_.front());
  }

  void Extract(const FileJob& job, ContentBuffer& buffer, Gathered& gathered) {
    const std::expected<std::string_view, std::optional<Unread>> content =
        buffer.Read(job.at, job.size);
    std::optional<Unread> skipped = content ? std::nullopt : content.error();
    if (content && std::memchr(content->data(), '\0', content->size()) != nullptr) {
      skipped = Unread::kBinary;
    }
    if (!skipped) {
      if (!content) return;
      CollectContent(*content, job.file, table_, gathered);
      if (job.kind != DocumentKind::Other) {
        CollectLocalLinks(*content, job.file, job.kind, !local_->rootDir.empty(), gathered.local);
      }
      return;
    }
    if (debug_.SkipsOn()) gathered.skipped.push_back({job.file, *skipped, job.walkPath});
  }

  void DebugUnreadFiles() {
    std::vector<SkippedFile> all;
    for (Gathered& gathered : gathered_) {
      std::move(gathered.skipped.begin(), gathered.skipped.end(), std::back_inserter(all));
      gathered.skipped = {};
    }
    std::sort(all.begin(), all.end(),
              [](const SkippedFile& a, const SkippedFile& b) { return a.file < b.file; });
    for (const SkippedFile& s : all) DebugUnread(debug_, s.why, s.walkPath);
  }

  void CheckLocal(const LocalTree& where) {
    std::vector<LocalOccurrence> all;
    for (Gathered& gathered : gathered_) {
      std::move(gathered.local.begin(), gathered.local.end(), std::back_inserter(all));
      gathered.local = {};
    }
    std::vector<std::string> fsPaths(rels_.size());
    for (const LocalOccurrence& o : all) {
      std::string& fsPath = fsPaths[o.at.file];
      if (fsPath.empty())
        fsPath = where.base.empty() ? rels_[o.at.file] : paths::Join(where.base, rels_[o.at.file]);
    }
    local_->outcomes = CheckLocalLinks(std::move(all), rels_, fsPaths, where.tree, local_->rootDir);
  }

  UrlTable table_;
  const DebugLog& debug_;
  LocalLinks* local_;
  std::vector<Gathered> gathered_ = std::vector<Gathered>(1);  // one per worker
  bool started_ = false;
  std::optional<FileJob> first_;  // the first file, until a second one starts the workers
  std::optional<ContentBuffer> buffer_;
  std::vector<std::string> rels_;  // reference path of each chosen file, in walk order
  static constexpr std::size_t kMaxBatch = 32;
  std::vector<FileJob> batch_;
  Channel<std::vector<FileJob>> jobs_{1024 / kMaxBatch};  // at most 1,024 files waiting
  std::vector<std::jthread> workers_;  // declared last: joined before the rest goes
};

// One entry as the walk visits it.
struct Entry {
  const std::string& walkPath;
  const Location& at;
  std::string_view name;   // the last element of the walk path
  const std::string& rel;  // relative to the cleaned root
  bool isDir = false;
  SizeTest size = SizeTest::kFailed;  // of a non-directory
  bool failed = false;                // the entry or its directory listing could not be read
  bool linkOutOfRoot = false;         // a symbolic link whose target lies outside the root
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
  SizeTest size;
  bool isLink = false;
};

// The entries of a directory in byte order of their names; failed when the directory
// could not be read (entries read before a failure are kept).
struct Listing {
  std::vector<DirEntry> entries;
  bool failed = false;
};

// When the size of a regular file found in a listing is tested: by the reader once the file
// is opened (one system call fewer), or while listing, for a visitor that needs the answer
// before the file is read.
enum class RegularFileSize { kTestedOnOpen, kTestedWhileListing };

// Depth first, entries in byte order of their names, never following a symbolic link into
// a directory. A directory that cannot be read is visited a second time, failed. A symbolic
// link below the root is marked when its target, every link resolved, lies outside the root:
// a link planted in a tree must not have a file from elsewhere read as part of it.
template <class Visit>
class Walker {
 public:
  Walker(Visit& visit, RegularFileSize regularSize) : visit_(visit), regularSize_(regularSize) {}

  void Walk(const std::string& root) {
    if (std::expected<std::string, int> real = files::RealPath(root)) realRoot_ = std::move(*real);
    const std::string base = paths::Base(root);
    const std::string rel = ".";
    const Location at{nullptr, root};
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) {
      visit_(Entry{root, at, base, rel, false, SizeTest::kFailed, true});
      return;
    }
    WalkEntry(Entry{root, at, base, rel, S_ISDIR(st.st_mode), TestSize(st.st_size)});
  }

 private:
  void WalkEntry(const Entry& entry) {
    if (visit_(entry) == Next::kSkipDir || !entry.isDir) return;
    const Location here = Held(entry.at);
    const Listing listing = ReadDirectory(here);
    if (listing.failed && visit_(Entry{entry.walkPath, entry.at, entry.name, entry.rel, entry.isDir,
                                       SizeTest::kFailed, true}) == Next::kSkipDir) {
      return;
    }
    for (const DirEntry& child : listing.entries) {
      const std::string walkPath = JoinName(entry.walkPath, child.name);
      const Location at{here.dir, JoinName(here.path, child.name)};
      const std::string rel = JoinName(entry.rel, child.name);
      const bool outOfRoot = child.isLink && OutOfRoot(walkPath);
      WalkEntry(Entry{walkPath, at, child.name, rel, child.isDir, child.size, false, outOfRoot});
    }
  }

  // Whether the path, every link resolved, lies outside the root. A link that leads nowhere
  // (a missing target, a loop, a file taken for a directory) or through a directory that
  // cannot be searched cannot be opened either, and is left to fail as it is read; one that
  // cannot be resolved for any other reason counts as outside.
  bool OutOfRoot(const std::string& path) const {
    const std::expected<std::string, int> real = files::RealPath(path);
    if (!real) {
      const int e = real.error();
      return e != ENOENT && e != ELOOP && e != ENOTDIR && e != EACCES;
    }
    if (!realRoot_) return true;
    const std::string& root = *realRoot_;
    return !(real->starts_with(root) &&
             (real->size() == root.size() || root == "/" || (*real)[root.size()] == '/'));
  }

  // The directory at `at`, opened and held when its path from the last directory held has
  // grown long; where it cannot be opened, reading it fails as it would by its path.
  static Location Held(const Location& at) {
    if (at.path.size() <= kAnchorSpan) return at;
    UniqueFd dir(::openat(at.DirFd(), at.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) return at;
    return Location{std::make_shared<const UniqueFd>(std::move(dir)), "."};
  }

  // The information of a file is read here, relative to its open directory, rather than by
  // its path when it is visited.
  Listing ReadDirectory(const Location& at) const {
    Listing listing;
    const UniqueFd dir(::openat(at.DirFd(), at.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::expected<files::DirListing, int> listed =
        dir.Valid() ? files::ListDirectory(dir.Get()) : std::unexpected(errno);
    if (!listed) {
      listing.failed = true;
      return listing;
    }
    listing.failed = listed->readError != 0;
    for (files::DirEntry& d : listed->entries) {
      DirEntry entry{std::move(d.name), d.type == DT_DIR, SizeTest::kOnOpen};
      if (!entry.isDir && !(regularSize_ == RegularFileSize::kTestedOnOpen && d.type == DT_REG)) {
        struct stat st {};
        if (::fstatat(dir.Get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          entry.isDir = S_ISDIR(st.st_mode);  // when the listing did not tell
          entry.isLink = S_ISLNK(st.st_mode);
          entry.size = TestSize(st.st_size);
        } else {
          entry.size = SizeTest::kUnknown;
        }
      }
      listing.entries.push_back(std::move(entry));
    }
    return listing;
  }

  Visit& visit_;
  const RegularFileSize regularSize_;
  std::optional<std::string> realRoot_;  // the root, every link resolved
};

// What one collection decides before it walks.
class Collection {
 public:
  Collection(std::string_view rootPath, const std::vector<std::string>& globs,
             bool respectGitignore, const GitIgnore* gitIgnore, const IgnoreConfig* ignoreConfig,
             const DebugLog& debug)
      : debug_(debug) {
    const std::string root = text::IsBlank(rootPath) ? "." : std::string(rootPath);
    cleanRoot_ = paths::Clean(root);
    struct stat st {};
    isFileRoot_ = ::stat(root.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    if (!isFileRoot_ && respectGitignore) LoadGitRules(gitIgnore);
    if (ignoreConfig != nullptr && ignoreConfig->ign) {
      pathIgnore_ = &*ignoreConfig->ign;
      urlPatterns_ = ignoreConfig->urlPatterns;
    } else {
      loadedIgnoreConfig_ = LoadKorvelIgnore(cleanRoot_, debug, ignoreConfig);
      if (loadedIgnoreConfig_.ign) pathIgnore_ = &*loadedIgnoreConfig_.ign;
      urlPatterns_ = loadedIgnoreConfig_.urlPatterns;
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

  // The git rules as the walk of the root meets them; none when they are not respected.
  std::optional<GitIgnoreWalk> GitWalk() const {
    if (!git_) return std::nullopt;
    return std::optional<GitIgnoreWalk>(std::in_place, *git_, gitRootRel_, debug_);
  }

  bool PathIgnored(std::string_view path) const {
    return pathIgnore_ != nullptr && pathIgnore_->Match(path);
  }

  bool ShouldInclude(std::string_view rel) const {
    return !hasPatterns_ || std::any_of(patterns_.begin(), patterns_.end(),
                                        [&](const Glob& g) { return g.Match(rel); });
  }

 private:
  // The rules passed hold when the root lies below their base; otherwise, or without them,
  // the root's own.
  void LoadGitRules(const GitIgnore* passed) {
    if (passed != nullptr) {
      const std::string cwd = files::WorkingDirectory();
      auto absolute = [&](const std::string& p) {
        return paths::IsAbs(p) ? p : paths::Join(cwd, p);
      };
      const Expected<std::string> rel = paths::Rel(absolute(passed->base), absolute(cleanRoot_));
      if (rel && *rel != ".." && !rel->starts_with("../")) {
        git_ = *passed;
        gitRootRel_ = *rel == "." ? "" : *rel;
        return;
      }
    }
    std::optional<GitIgnore> own = LoadGitIgnore(cleanRoot_, debug_);
    git_ = own ? std::move(*own) : GitIgnore{cleanRoot_, std::nullopt, std::nullopt};
  }

  const DebugLog& debug_;
  std::string cleanRoot_;
  bool isFileRoot_ = false;
  std::optional<GitIgnore> git_;
  std::string gitRootRel_;  // the root below the base of git_
  IgnoreConfig loadedIgnoreConfig_;
  const IgnoreMatcher* pathIgnore_ = nullptr;
  UrlPatterns urlPatterns_;
  bool hasPatterns_ = false;
  std::vector<Glob> patterns_;
};

// The walk's answer for an entry it cannot go on with, told in a debug line: a directory that
// could not be read (visited a second time, failed), or a link out of the root.
Next Refused(const Entry& e, const DebugLog& debug) {
  if (e.linkOutOfRoot) {
    DebugUnread(debug, Unread::kLinkOutOfRoot, e.walkPath);
  } else if (e.isDir) {
    DebugUnread(debug, Unread::kUnreadableDirectory, e.walkPath);
  }
  return Next::kContinue;
}

bool IsIgnoreFile(std::string_view name, std::string_view rel) {
  return name == ".korvelignore" || rel == ".korvelignore" || rel.ends_with("/.korvelignore");
}

// The tree of a directory root is the directory. A file named on its own links within the
// working directory it is named from, or within its own directory when it lies outside that.
std::string LocalTreeOf(const Collection& c) {
  const std::string& root = c.cleanRoot();
  if (!c.isFileRoot()) return root;
  return paths::IsAbs(root) || root == ".." || root.starts_with("../") ? paths::Dir(root) : ".";
}

}  // namespace

Expected<UrlMap> CollectURLsWithIgnoreConfig(std::string_view rootPath,
                                             const std::vector<std::string>& globs,
                                             bool respectGitignore, const GitIgnore* gitIgnore,
                                             const IgnoreConfig* ignoreConfig,
                                             const DebugLog& debug, LocalLinks* local) {
  const Collection c(rootPath, globs, respectGitignore, gitIgnore, ignoreConfig, debug);
  std::optional<GitIgnoreWalk> git = c.GitWalk();
  Extractors extractors(c.urlPatterns(), debug, local);
  auto visit = [&](const Entry& e) {
    debug.Path("Walking path", e.walkPath);
    if (e.failed || e.linkOutOfRoot) return Refused(e, debug);
    if (const auto why = git ? git->Ignored(e.rel, e.isDir) : std::nullopt) {
      debug.Skip("::debug:: Ignoring path: {} ({})\n", e.walkPath, GitIgnoreWalk::Describe(*why));
      return e.isDir ? Next::kSkipDir : Next::kContinue;  // git never enters it either
    }
    if (e.isDir && git && e.name != ".git") git->Enter(e.rel, e.at.DirFd(), e.at.path, e.walkPath);
    if (c.PathIgnored(e.walkPath)) {
      debug.Path("Ignoring path", e.walkPath);
      return Next::kContinue;  // a directory the ignore file names is still entered
    }
    if (e.isDir) return e.name == ".git" ? Next::kSkipDir : Next::kContinue;
    if (IsIgnoreFile(e.name, e.rel)) return Next::kContinue;
    std::string rel = c.isFileRoot() && e.rel == "." ? paths::Base(e.walkPath) : e.rel;
    if (!c.ShouldInclude(rel)) return Next::kContinue;
    if (const std::optional<Unread> why = UnreadForSize(e.size)) {
      DebugUnread(debug, *why, e.walkPath);
      return Next::kContinue;
    }
    extractors.Add(e.at, std::move(rel), e.size, e.walkPath);
    return Next::kContinue;
  };
  Walker(visit, RegularFileSize::kTestedOnOpen).Walk(c.cleanRoot());
  // The paths are relative to the root, or a file root's own name.
  const std::string base = c.isFileRoot() ? paths::Dir(c.cleanRoot()) : c.cleanRoot();
  return std::move(extractors).Finish({LocalTreeOf(c), base});
}

Expected<UrlMap> CollectURLsProgressWithIgnoreConfig(std::string_view rootPath,
                                                     const std::vector<std::string>& globs,
                                                     bool respectGitignore, const OnFile& onFile,
                                                     const GitIgnore* gitIgnore,
                                                     const IgnoreConfig* ignoreConfig,
                                                     const DebugLog& debug, LocalLinks* local) {
  const Collection c(rootPath, globs, respectGitignore, gitIgnore, ignoreConfig, debug);
  std::optional<GitIgnoreWalk> git = c.GitWalk();
  const std::string cwd = files::WorkingDirectory();
  Extractors extractors(c.urlPatterns(), debug, local);
  auto visit = [&](const Entry& e) {
    debug.Path("Walking path", e.walkPath);
    if (e.failed || e.linkOutOfRoot) return Refused(e, debug);
    if (e.isDir && e.name == ".git") return Next::kSkipDir;
    // Relative to the working directory; a relative walk path already is.
    Expected<std::string> rel = paths::Rel(cwd, e.walkPath);
    if (!rel) rel = e.walkPath;
    if (!e.isDir && IsIgnoreFile(e.name, *rel)) return Next::kContinue;
    if (const auto why = git ? git->Ignored(e.rel, e.isDir) : std::nullopt) {
      debug.Skip("::debug:: Ignoring {}: {} ({})\n", e.isDir ? "directory" : "file", *rel,
                 GitIgnoreWalk::Describe(*why));
      return e.isDir ? Next::kSkipDir : Next::kContinue;
    }
    if (e.isDir) {
      if (git) git->Enter(e.rel, e.at.DirFd(), e.at.path, e.walkPath);
      return Next::kContinue;
    }
    if (c.PathIgnored(*rel)) {
      debug.Path("Ignoring file", *rel);
      return Next::kContinue;
    }
    if (!c.ShouldInclude(*rel)) return Next::kContinue;
    if (e.size != SizeTest::kPassed) {
      if (const std::optional<Unread> why = UnreadForSize(e.size)) {
        DebugUnread(debug, *why, e.walkPath);
      }
      return Next::kContinue;
    }
    if (onFile) onFile(*rel);
    extractors.Add(e.at, std::move(*rel), e.size, e.walkPath);
    return Next::kContinue;
  };
  // The progress callback needs the size test before the file is opened.
  Walker(visit, RegularFileSize::kTestedWhileListing).Walk(c.cleanRoot());
  // The paths are relative to the working directory, as the tree is made.
  Expected<std::string> tree = paths::Rel(cwd, LocalTreeOf(c));
  return std::move(extractors).Finish({tree ? *tree : LocalTreeOf(c), ""});
}

Expected<UrlMap> CollectURLsProgress(std::string_view rootPath,
                                     const std::vector<std::string>& globs, bool respectGitignore,
                                     const OnFile& onFile, const DebugLog& debug,
                                     LocalLinks* local) {
  return CollectURLsProgressWithIgnoreConfig(rootPath, globs, respectGitignore, onFile, nullptr,
                                             nullptr, debug, local);
}

}  // namespace korvel::fsurls
