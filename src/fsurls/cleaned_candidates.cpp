/*
 * Remembers, in a fixed number of slots, which table entry a candidate text led to, so that a
 * repeated candidate skips both the cleaning and the table lookup. A slot stores only the text
 * around the URL and compares the middle with the entry's own URL.
 */
#include "fsurls/cleaned_candidates.h"

#include <functional>

#include "fsurls/extract.h"

namespace korvel::fsurls {

std::optional<UrlTable::Entry> CleanedCandidates::Find(std::string_view candidate,
                                                       UrlTable& table) {
  // The hash only picks the slot; Holds compares the full text, so a collision costs a
  // recomputation and not a wrong entry.
  Slot& slot = slots_[std::hash<std::string_view>{}(candidate) % kSlots];
  if (slot.Holds(candidate)) return slot.entry;
  const std::string_view url = sanitizeURLToken(candidate);
  // A candidate with no URL in it is not remembered and is cleaned again next time.
  if (url.empty()) return std::nullopt;
  const UrlTable::Entry entry = table.Find(url);
  slot.Keep(candidate, url, entry);
  return entry;
}

bool CleanedCandidates::Slot::Holds(std::string_view candidate) const {
  const std::string_view url = entry.url;
  return !url.empty() && candidate.size() == size &&
         candidate.substr(0, front) == std::string_view(affixes.data(), front) &&
         candidate.substr(front, url.size()) == url &&
         candidate.substr(front + url.size()) == std::string_view(affixes.data() + front, back);
}

void CleanedCandidates::Slot::Keep(std::string_view candidate, std::string_view url,
                                   const UrlTable::Entry& found) {
  // Needs url to be a view into candidate, as the offset comes from subtracting their pointers.
  const auto before = static_cast<std::size_t>(url.data() - candidate.data());
  const std::size_t after = candidate.size() - before - url.size();
  // Too much surrounding text to store: the slot keeps its earlier content, and Find still returns
  // the entry.
  if (before + after > kAffixBytes) return;
  entry = found;
  size = static_cast<std::uint32_t>(candidate.size());
  front = static_cast<std::uint8_t>(before);
  back = static_cast<std::uint8_t>(after);
  candidate.substr(0, before).copy(affixes.data(), before);
  candidate.substr(before + url.size()).copy(affixes.data() + before, after);
}

}  // namespace korvel::fsurls
