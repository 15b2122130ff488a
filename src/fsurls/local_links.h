#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/url_map.h"

// Links from a document to files of the tree: which targets are local, and whether each one
// leads to a file, a directory, a heading or a line.
namespace korvel::fsurls {

// What a collection is asked for besides the URLs: the outcome of every local link in its
// Markdown and HTML files.
struct LocalLinks {
  // What a target beginning with "/" is resolved against; empty: such targets are not checked.
  std::string rootDir;
  // Each link's outcome (OutcomeKey) -> the link's references; paths of its own.
  UrlMap outcomes;
};

// One local link's outcome: the target as written, why it fails ("" when it passes) and,
// where the outcome comes from a map, its references there.
struct LocalOutcome {
  std::string_view target;
  std::string_view error;
  const SourceRefs* refs = nullptr;
};

// The key of an outcome in a map of outcomes: the target, a NUL, the error. One target text
// can have several outcomes, one per directory its links are in.
std::string OutcomeKey(std::string_view target, std::string_view error);
LocalOutcome SplitOutcomeKey(std::string_view key);
std::string_view OutcomeTarget(std::string_view key);

// The outcomes of a map, in byte order of their targets, then of their errors.
std::vector<LocalOutcome> SortedOutcomes(const UrlMap& outcomes);

// Whether a link target is one to check in the tree: neither empty nor with a scheme (mailto:,
// https:, ...) nor "//host"; one beginning with "/" only where a root directory is given.
bool IsLocalTarget(std::string_view target, bool rootDirGiven);

// A local link as a document holds it: its file (an index into the collection's paths), line,
// column and target as written.
struct LocalOccurrence {
  SourceRef at;
  std::string target;
};

// Resolves every occurrence against the directory of its file and checks it. fsPaths are the
// files' paths as the file system reaches them; tree is the directory a target may not leave.
UrlMap CheckLocalLinks(std::vector<LocalOccurrence> occurrences,
                       const std::vector<std::string>& paths,
                       const std::vector<std::string>& fsPaths, const std::string& tree,
                       const std::string& rootDir);

}  // namespace korvel::fsurls
