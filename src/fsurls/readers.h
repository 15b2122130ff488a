#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/url_map.h"
#include "fsurls/cleaned_candidates.h"
#include "fsurls/debug_log.h"
#include "fsurls/document.h"
#include "fsurls/local_links.h"
#include "fsurls/occurrences.h"
#include "fsurls/url_patterns.h"
#include "fsurls/url_table.h"
#include "fsurls/walk.h"

// The reading threads of a collection: the files the walk chose, read and searched for URLs
// (and, when asked, local links) while the walk goes on.
namespace korvel::fsurls {

// One reading and extracting thread's buffer: room for the largest content, reused file
// after file.
class ContentBuffer {
 public:
  ContentBuffer();

  // The content of the file as a line reader with the read limit sees it: everything up to
  // the end of the file or a read error, or up to the end of the line that takes the total
  // past the limit. None, and why, when the file cannot be opened or is no regular file once
  // opened; named pipes and devices are opened without blocking and never read. With the size
  // test left to it, a file over the size limit gives none too.
  std::expected<std::string_view, std::optional<Unread>> Read(const Location& at,
                                                              SizeTest sizeTest);

 private:
  std::unique_ptr<char[]> data_;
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
  DocumentKind kind;  // kOther unless its local links are asked for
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
  void Add(Location at, std::string rel, SizeTest size, const std::string& walkPath);

  // Waits for every file and returns the URL map, each list sorted and distinct. Each URL's
  // list is made at its final size, and each thread's occurrences are let go once placed.
  // The files that were not read are told in walk order. The local links, when asked for,
  // are checked against where.
  UrlMap Finish(const LocalTree& where) &&;

 private:
  void Start();

  // Files go to the workers in batches that grow with the number of files: one hand-over
  // per file would wake the workers once per file in a tree of many small files, while a
  // tree of a few large files needs each on its own to spread them over the workers.
  void Dispatch(FileJob job);

  void Flush();

  void ExtractHere(const FileJob& job);

  void Extract(const FileJob& job, ContentBuffer& buffer, Gathered& gathered);

  void DebugUnreadFiles();

  void CheckLocal(const LocalTree& where);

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

}  // namespace korvel::fsurls
