/*
 * Reads the chosen files into a buffer and gathers their URLs and local links with line and
 * column. Files enter through Add, which holds the first one back; a second one starts the
 * workers, and batches then pass to them through a channel, each worker filling its own Gathered
 * without a lock. Where no worker runs, the calling thread extracts into the first Gathered.
 * Finish must come last: it hands over what is left, joins the workers and only then reads what
 * they gathered.
 */
#include "fsurls/readers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/parallel.h"
#include "base/paths.h"
#include "fsurls/extract.h"

namespace korvel::fsurls {
namespace {

// Reading stops at the end of the line that takes the total past kMaxFileSize, but never
// holds more than this, however long that line is.
constexpr std::size_t kMaxContent = 2 * kMaxFileSize;

// Sorts a range made of a few ascending runs by merging neighbouring runs.
template <class It, class Less>
void MergeRuns(It first, It last, Less less) {
  // Bounds hold the start of each run and the end of the last. Three runs give four bounds; the
  // first round merges runs one and two and carries the third, leaving three bounds, and the
  // second round leaves two, which ends the loop. An empty range has one bound and is left alone.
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
    // The sort by offset and length puts equal extents side by side, and within one content an
    // equal extent is the same text.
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
    // Candidates of different lengths at one offset can clean to the same URL. With numbers 7, 3,
    // 7 the sort gives 3, 7, 7, and only then can unique, which compares neighbours, drop the
    // second 7.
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

}  // namespace

ContentBuffer::ContentBuffer() : data_(std::make_unique_for_overwrite<char[]>(kMaxContent)) {}

// The view points into the buffer and holds only until the next Read overwrites it.
std::expected<std::string_view, std::optional<Unread>> ContentBuffer::Read(const Location& at,
                                                                           SizeTest sizeTest) {
  const std::expected<files::RegularFile, int> file =
      files::OpenRegularFileAt(at.DirFd(), at.path.c_str());
  if (!file) {
    // An error of 0 gives no reason, so Extract passes over the file without a record.
    return std::unexpected(file.error() != 0 ? std::optional(Unread::kUnreadable) : std::nullopt);
  }
  if (sizeTest == SizeTest::kOnOpen && TestSize(file->size) == SizeTest::kFailed) {
    return std::unexpected(Unread::kTooLarge);
  }
  std::size_t size = 0;
  while (size < kMaxContent) {
    const ssize_t n = ::read(file->fd.Get(), data_.get() + size, kMaxContent - size);
    // A signal only restarts the read; the end of the file or another error keeps what was read so
    // far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t before = size;
    size += static_cast<std::size_t>(n);
    if (size <= kMaxFileSize) continue;
    // Bytes below the limit or from earlier reads need no search. With a limit of 100, a read that
    // takes the size from 90 to 130 is searched from index 100; a newline at 119 cuts the content
    // to 120 bytes, and without one reading goes on.
    const std::size_t from = std::max(before, kMaxFileSize);
    if (const void* nl = std::memchr(data_.get() + from, '\n', size - from)) {
      size = static_cast<std::size_t>(static_cast<const char*>(nl) - data_.get()) + 1;
      break;
    }
  }
  return std::string_view(data_.get(), size);
}

void Extractors::Add(Location at, std::string rel, SizeTest size, const std::string& walkPath) {
  const DocumentKind kind = local_ != nullptr ? KindOf(rel) : DocumentKind::kOther;
  // The file's number is the index its path gets in rels_ just below, so the job must be made
  // before the push.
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

UrlMap Extractors::Finish(const LocalTree& where) && {
  if (first_) ExtractHere(*first_);
  Flush();
  // Closing the channel lets the workers leave their Pop loop, and clearing the jthreads joins
  // them; from here on gathered_ is used by this thread alone.
  jobs_.Close();
  workers_.clear();
  DebugUnreadFiles();
  if (local_ != nullptr) CheckLocal(where);
  std::vector<Occurrences*> found;
  for (Gathered& gathered : gathered_) {
    gathered.cleaned.Release();
    found.push_back(&gathered.found);
  }
  return MergeOccurrences(table_.TakeUrls(), std::move(rels_), found);
}

void Extractors::Start() {
  started_ = true;
  const std::size_t cpus = UsableCpus();
  // workers_ stays empty, which makes Dispatch extract on the calling thread.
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

void Extractors::Dispatch(FileJob job) {
  if (workers_.empty()) {
    ExtractHere(job);
    return;
  }
  batch_.push_back(std::move(job));
  // Below 256 files a batch is one file; at 1,000 files it is 1 + 3 = 4, and from 7,936 files on
  // it stays at 32.
  if (batch_.size() >= std::min(kMaxBatch, 1 + rels_.size() / 256)) Flush();
}

void Extractors::Flush() {
  if (!batch_.empty()) jobs_.Push(std::exchange(batch_, {}));
}

void Extractors::ExtractHere(const FileJob& job) {
  // Made at first use, since a run with workers needs no buffer here.
  if (!buffer_) buffer_.emplace();
  Extract(job, *buffer_, gathered_.front());
}

void Extractors::Extract(const FileJob& job, ContentBuffer& buffer, Gathered& gathered) {
  const std::expected<std::string_view, std::optional<Unread>> content =
      buffer.Read(job.at, job.size);
  std::optional<Unread> skipped = content ? std::nullopt : content.error();
  if (content && std::memchr(content->data(), '\0', content->size()) != nullptr) {
    skipped = Unread::kBinary;
  }
  if (!skipped) {
    if (!content) return;
    CollectContent(*content, job.file, table_, gathered);
    if (job.kind != DocumentKind::kOther) {
      // local_ is not null here, because Add gives every file the kind kOther when it is.
      CollectLocalLinks(*content, job.file, job.kind, !local_->rootDir.empty(), gathered.local);
    }
    return;
  }
  if (debug_.SkipsOn()) gathered.skipped.push_back({job.file, *skipped, job.walkPath});
}

void Extractors::DebugUnreadFiles() {
  std::vector<SkippedFile> all;
  for (Gathered& gathered : gathered_) {
    std::move(gathered.skipped.begin(), gathered.skipped.end(), std::back_inserter(all));
    gathered.skipped = {};
  }
  // File numbers follow the order of Add, so sorting by them undoes the spread over the workers.
  std::sort(all.begin(), all.end(),
            [](const SkippedFile& a, const SkippedFile& b) { return a.file < b.file; });
  for (const SkippedFile& s : all) DebugUnread(debug_, s.why, s.walkPath);
}

void Extractors::CheckLocal(const LocalTree& where) {
  std::vector<LocalOccurrence> all;
  for (Gathered& gathered : gathered_) {
    std::move(gathered.local.begin(), gathered.local.end(), std::back_inserter(all));
    gathered.local = {};
  }
  std::vector<std::string> fsPaths(rels_.size());
  // Only files that hold a local link get a path, built once however many links they hold; the
  // others keep an empty string.
  for (const LocalOccurrence& o : all) {
    std::string& fsPath = fsPaths[o.at.file];
    if (fsPath.empty())
      fsPath = where.base.empty() ? rels_[o.at.file] : paths::Join(where.base, rels_[o.at.file]);
  }
  local_->outcomes = CheckLocalLinks(std::move(all), rels_, fsPaths, where.tree, local_->rootDir);
}

}  // namespace korvel::fsurls
