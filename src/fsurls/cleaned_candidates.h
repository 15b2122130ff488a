#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fsurls/url_table.h"

namespace korvel::fsurls {

// The table entries of the candidate texts one thread met last, by hash of the text: the same
// texts come back file after file, so most candidates are answered here, without cleaning them
// again and without the table's locks, in room that does not grow with the number of URLs. A
// slot holds no copy of its text: the table's copy of the cleaned URL and the few bytes that
// cleaning dropped around it make it up again.
class CleanedCandidates {
 public:
  // The entry of the URL that candidate cleans to; none when cleaning leaves nothing.
  std::optional<UrlTable::Entry> Find(std::string_view candidate, UrlTable& table);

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

    bool Holds(std::string_view candidate) const;

    // url lies within candidate, as cleaning leaves it. A text that dropped more than the
    // slot holds is cleaned again each time.
    void Keep(std::string_view candidate, std::string_view url, const UrlTable::Entry& found);
  };

  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
};

}  // namespace korvel::fsurls
