#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text_hash.h"

namespace korvel {

// One occurrence of a URL: its file (an index into the map's paths), 1-based line and byte
// column. Line 0 stands for the file alone, written as its bare path: the form a file named
// on the command line is referred to by.
struct SourceRef {
  std::uint32_t file = 0;
  std::uint32_t line = 0;
  std::uint32_t col = 0;
  bool operator==(const SourceRef&) const = default;
};

using SourceRefs = std::vector<SourceRef>;

// URL text -> its distinct source references, each list in byte order of the references'
// texts ("path|line|col"). References stay three integers; each path is held once, and the
// texts are made only where they are written.
struct UrlMap {
  std::vector<std::string> paths;
  std::unordered_map<std::string, SourceRefs, TextHash, std::equal_to<>> urls;

  std::string Text(const SourceRef& ref) const;
  std::vector<std::string> Texts(const SourceRefs& refs) const;

  // The references of url; an empty list when the map has none.
  const SourceRefs& RefsOf(std::string_view url) const;
  // The texts of refs as a result's sources: no list at all for an empty one.
  std::optional<std::vector<std::string>> SourceTexts(const SourceRefs& refs) const;

  // Puts every list in byte order of its texts and drops repeated texts, over up to threads
  // threads.
  void Sort(std::size_t threads);

  // Drops the references into the files flagged (by index into paths), then every URL left
  // without one.
  void DropFiles(const std::vector<bool>& files);

  // The number of distinct reference texts over all URLs.
  std::size_t DistinctReferences() const;
};

// The byte order of the texts of references into one set of paths, worked out on integers:
// files by the rank of their "path|", then lines and columns by their decimal texts. Where
// that cannot give the order of the texts (one "path|" begins another, or a bare path is
// among the references), the texts themselves are compared.
class ReferenceOrder {
 public:
  explicit ReferenceOrder(const UrlMap& map);

  // Sorts refs as their texts sort and drops repeated texts.
  void Sort(SourceRefs& refs) const;

 private:
  bool Before(const SourceRef& a, const SourceRef& b) const;
  void SortByText(SourceRefs& refs) const;

  const UrlMap& map_;
  std::vector<std::uint32_t> ranks_;  // of each path's "path|"
  bool byRank_ = true;
};

}  // namespace korvel
