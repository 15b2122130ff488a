#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/url_map.h"

// The occurrences of URLs that the reading threads gather, and their merge into the URL map.
namespace korvel::fsurls {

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
    blocks_.back().Data()[used_++] = o;
  }

  template <class Fn>
  void ForEach(Fn fn) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::size_t n = b + 1 == blocks_.size() ? used_ : kPerBlock;
      for (std::size_t i = 0; i < n; ++i) fn(blocks_[b].Data()[i]);
    }
  }

  // ForEach that gives each block back once it is done.
  template <class Fn>
  void Drain(Fn fn) {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::size_t n = b + 1 == blocks_.size() ? used_ : kPerBlock;
      for (std::size_t i = 0; i < n; ++i) fn(blocks_[b].Data()[i]);
      blocks_[b].Release();
    }
    blocks_.clear();
    used_ = 0;
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  static constexpr std::size_t kPerBlock = kBlockBytes / sizeof(Occurrence);

  // One mapping of kBlockBytes, given back on Release or destruction.
  class Block {
   public:
    Block();
    Block(Block&& other) noexcept;
    Block& operator=(Block&& other) noexcept;
    ~Block();

    Occurrence* Data() const { return static_cast<Occurrence*>(data_); }
    void Release();

   private:
    void* data_;
  };

  std::vector<Block> blocks_;
  std::size_t used_ = 0;
};

// The URL map of the occurrences the reading threads gathered, `urls` numbered as the
// occurrences name them and `paths` as their files: each URL's list made at its final size,
// each thread's occurrences let go once placed, every list sorted and distinct. A URL without
// occurrences (an ignored one) is left out.
UrlMap MergeOccurrences(std::vector<std::string> urls, std::vector<std::string> paths,
                        std::span<Occurrences* const> found);

}  // namespace korvel::fsurls
