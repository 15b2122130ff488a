#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Finding URL candidates in text and cleaning them into the URLs to check. Pure functions
// without any state, safe to call from several threads at once.
namespace korvel::fsurls {

// One candidate occurrence: the matched text verbatim (a view into the content) and the
// 0-based byte offset at which it begins.
struct matchCandidate {
  std::string_view URL;
  std::int64_t Offset = 0;
};

// The candidates of the six passes (Markdown links, href and src attributes, angle-bracket
// autolinks, quoted URLs, bare URLs), pass after pass, each pass from left to right.
std::vector<matchCandidate> extractCandidateMatches(std::string_view content);

// The URL to check (a substring of token), or the empty view when the token is rejected.
std::string_view sanitizeURLToken(std::string_view token);

std::string_view trimDelimiters(std::string_view s);
std::string_view trimLeadingDelimiters(std::string_view s);
std::string_view trimTrailingDelimiters(std::string_view s);

struct LineCol {
  std::int64_t line = 1;
  std::int64_t col = 1;
};

// 1-based line and byte column of offset in content.
LineCol computeLineCol(std::string_view content, std::int64_t offset);

// The answers of computeLineCol for offsets in ascending order in one content, each counted
// on from the one before, so that all the offsets of a file cost one pass over it.
class LineCounter {
 public:
  explicit LineCounter(std::string_view content) : content_(content) {}
  // An offset below the one before starts the count again from the beginning.
  LineCol At(std::int64_t offset);

 private:
  std::string_view content_;
  std::size_t counted_ = 0;    // bytes before this have been counted
  std::int64_t line_ = 1;      // line at counted_
  std::size_t lineStart_ = 0;  // where that line starts
};

}  // namespace korvel::fsurls
