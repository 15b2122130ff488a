#include "base/url_map.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_set>
#include <utility>

#include "base/parallel.h"

namespace korvel {
namespace {

// Whether x + "|" comes before y + "|" in byte order, without making either.
bool BarredBefore(std::string_view x, std::string_view y) {
  const std::size_t n = std::min(x.size(), y.size());
  if (const int c = std::memcmp(x.data(), y.data(), n); c != 0) return c < 0;
  if (x.size() == y.size()) return false;
  if (x.size() < y.size()) return static_cast<unsigned char>(y[n]) >= '|';
  return static_cast<unsigned char>(x[n]) < '|';
}

int Digits(std::uint32_t v) {
  int digits = 1;
  for (; v >= 10; v /= 10) ++digits;
  return digits;
}

std::uint32_t Power10(int n) {
  std::uint32_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// Whether the decimal text of x comes before that of y in byte order. When one text begins
// the other, the shorter comes first, unless a "|" follows them (a line), which sorts after
// every digit: "1" < "10" but "10|" < "1|".
bool DecimalBefore(std::uint32_t x, std::uint32_t y, bool barFollows) {
  const int dx = Digits(x);
  const int dy = Digits(y);
  const int common = std::min(dx, dy);
  const std::uint32_t px = x / Power10(dx - common);
  const std::uint32_t py = y / Power10(dy - common);
  if (px != py) return px < py;
  return barFollows ? dx > dy : dx < dy;
}

}  // namespace

std::string UrlMap::Text(const SourceRef& ref) const {
  const std::string& path = paths[ref.file];
  if (ref.line == 0) return path;
  std::string text;
  text.reserve(path.size() + 2 + 2 * std::numeric_limits<std::uint32_t>::digits10 + 2);
  text += path;
  for (const std::uint32_t n : {ref.line, ref.col}) {
    char digits[std::numeric_limits<std::uint32_t>::digits10 + 1];
    text += '|';
    text.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
  }
  return text;
}

std::vector<std::string> UrlMap::Texts(const SourceRefs& refs) const {
  std::vector<std::string> texts;
  texts.reserve(refs.size());
  for (const SourceRef& ref : refs) texts.push_back(Text(ref));
  return texts;
}

const SourceRefs& UrlMap::RefsOf(std::string_view url) const {
  static const SourceRefs kNone;
  const auto found = urls.find(url);
  return found == urls.end() ? kNone : found->second;
}

std::optional<std::vector<std::string>> UrlMap::SourceTexts(const SourceRefs& refs) const {
  if (refs.empty()) return std::nullopt;
  return Texts(refs);
}

void UrlMap::Sort(std::size_t threads) {
  const ReferenceOrder order(*this);
  std::vector<SourceRefs*> lists;
  lists.reserve(urls.size());
  for (auto& entry : urls) lists.push_back(&entry.second);
  ForEachIndex(lists.size(), threads, [&](std::size_t i) { order.Sort(*lists[i]); });
}

void UrlMap::DropFiles(const std::vector<bool>& files) {
  for (auto it = urls.begin(); it != urls.end();) {
    std::erase_if(it->second, [&](const SourceRef& ref) { return files[ref.file]; });
    it = it->second.empty() ? urls.erase(it) : std::next(it);
  }
}

std::size_t UrlMap::DistinctReferences() const {
  // Without a "|" in any path, each text has exactly one reference.
  const bool textsAreRefs = std::none_of(paths.begin(), paths.end(), [](const std::string& p) {
    return p.find('|') != std::string::npos;
  });
  if (!textsAreRefs) {
    std::unordered_set<std::string> distinct;
    for (const auto& entry : urls) {
      for (const SourceRef& ref : entry.second) distinct.insert(Text(ref));
    }
    return distinct.size();
  }
  // The files are taken in ranges of about an eighth of the references each, so that a
  // range's lines and columns take little room: for each range, the line and column of
  // every reference into it are grouped by file (a counting sort), then each file's group
  // is sorted and counted.
  std::vector<std::size_t> perFile(paths.size(), 0);
  std::size_t total = 0;
  for (const auto& entry : urls) {
    for (const SourceRef& ref : entry.second) ++perFile[ref.file];
    total += entry.second.size();
  }
  const std::size_t span = std::max<std::size_t>(std::size_t{1} << 16, total / 8);
  std::vector<std::size_t> start;
  std::vector<std::size_t> fill;
  std::vector<std::uint64_t> positions;
  std::size_t distinct = 0;
  for (std::size_t lo = 0; lo < paths.size();) {
    std::size_t hi = lo;
    start.assign(1, 0);
    while (hi < paths.size() && (hi == lo || start.back() + perFile[hi] <= span)) {
      start.push_back(start.back() + perFile[hi++]);
    }
    positions.resize(start.back());
    fill.assign(start.begin(), start.end() - 1);
    for (const auto& entry : urls) {
      for (const SourceRef& ref : entry.second) {
        if (ref.file >= lo && ref.file < hi) {
          positions[fill[ref.file - lo]++] = std::uint64_t{ref.line} << 32 | ref.col;
        }
      }
    }
    for (std::size_t f = 0; f + 1 < start.size(); ++f) {
      const auto first = positions.begin() + static_cast<std::ptrdiff_t>(start[f]);
      const auto last = positions.begin() + static_cast<std::ptrdiff_t>(start[f + 1]);
      std::sort(first, last);
      distinct += static_cast<std::size_t>(std::unique(first, last) - first);
    }
    lo = hi;
  }
  return distinct;
}

ReferenceOrder::ReferenceOrder(const UrlMap& map) : map_(map) {
  const std::vector<std::string>& paths = map.paths;
  std::vector<std::uint32_t> order(paths.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return BarredBefore(paths[a], paths[b]); });
  ranks_.resize(paths.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    ranks_[order[i]] = static_cast<std::uint32_t>(i);
    if (i == 0) continue;
    // In this order a "path|" that begins another comes just before it.
    const std::string& before = paths[order[i - 1]];
    const std::string& path = paths[order[i]];
    if (path.size() >= before.size() && path.starts_with(before) &&
        (path.size() == before.size() || path[before.size()] == '|')) {
      byRank_ = false;
    }
  }
}

bool ReferenceOrder::Before(const SourceRef& a, const SourceRef& b) const {
  if (a.file != b.file) return ranks_[a.file] < ranks_[b.file];
  if (a.line != b.line) return DecimalBefore(a.line, b.line, true);
  return DecimalBefore(a.col, b.col, false);
}

void ReferenceOrder::Sort(SourceRefs& refs) const {
  const bool bare =
      std::any_of(refs.begin(), refs.end(), [](const SourceRef& r) { return r.line == 0; });
  if (!byRank_ || bare) {
    SortByText(refs);
    return;
  }
  std::sort(refs.begin(), refs.end(),
            [this](const SourceRef& a, const SourceRef& b) { return Before(a, b); });
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
}

void ReferenceOrder::SortByText(SourceRefs& refs) const {
  std::vector<std::pair<std::string, SourceRef>> texts;
  texts.reserve(refs.size());
  for (const SourceRef& ref : refs) texts.emplace_back(map_.Text(ref), ref);
  std::sort(texts.begin(), texts.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  refs.clear();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0 && texts[i].first == texts[i - 1].first) continue;
    refs.push_back(texts[i].second);
  }
}

}  // namespace korvel
