/*
 * Maps the memory blocks that hold gathered occurrences and turns the per-thread lists into one
 * URL map. The merge passes over the occurrences twice: first to count them per URL, then to drain
 * them into lists reserved at those counts, so that the blocks go as the lists fill. The threads
 * that add occurrences must have finished by then.
 */
#include "fsurls/occurrences.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace korvel::fsurls {

Occurrences::Block::Block()
    : data_(::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
                   0)) {
  if (data_ == MAP_FAILED) throw std::bad_alloc();
}

// MAP_FAILED marks a block without a mapping, so the destructor of a moved-from block unmaps
// nothing.
Occurrences::Block::Block(Block&& other) noexcept : data_(std::exchange(other.data_, MAP_FAILED)) {}

Occurrences::Block& Occurrences::Block::operator=(Block&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, MAP_FAILED);
  }
  return *this;
}

Occurrences::Block::~Block() {
  Release();
}

void Occurrences::Block::Release() {
  if (data_ != MAP_FAILED) ::munmap(data_, kBlockBytes);
  data_ = MAP_FAILED;
}

UrlMap MergeOccurrences(std::vector<std::string> urls, std::vector<std::string> paths,
                        std::span<Occurrences* const> found) {
  // Indexed by URL number, so each o.url must be below urls.size().
  std::vector<std::uint32_t> counts(urls.size());
  for (const Occurrences* occurrences : found) {
    occurrences->ForEach([&](const Occurrence& o) { ++counts[o.url]; });
  }
  std::vector<SourceRefs> lists(urls.size());
  for (std::size_t i = 0; i < lists.size(); ++i) lists[i].reserve(counts[i]);
  for (Occurrences* occurrences : found) {
    occurrences->Drain([&](const Occurrence& o) { lists[o.url].push_back(o.at); });
  }
  UrlMap result;
  result.paths = std::move(paths);
  result.urls.reserve(urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    // Only URLs with references: an ignored one has none.
    if (!lists[i].empty()) result.urls.emplace(std::move(urls[i]), std::move(lists[i]));
  }
  result.Sort(found.size());
  return result;
}

}  // namespace korvel::fsurls
