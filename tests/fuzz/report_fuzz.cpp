// The Markdown report of fuzzed results: every failing URL is one entry with one file line
// per reference, and no URL, message, file name or root can add a line, an entry, a control
// character, or a link or image of its own. Its chunks for the pull request, and those of
// the input read as a report itself, are packed as the packing rule says. The JSON documents
// of the same results are written as the whole value would be.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/shown_url.h"
#include "base/text.h"
#include "harness.h"
#include "report/failures_json.h"
#include "report/json.h"
#include "report/markdown.h"
#include "report/markdown_chunks.h"
#include "web/result.h"

namespace korvel::fuzz {
namespace {

constexpr std::string_view kHeading = report::kFailuresHeading;
constexpr std::string_view kDash = " \u2014 ";

struct Run {
  std::vector<web::Result> results;
  report::Summary summary;
  std::vector<std::size_t> padding;  // bytes added to each entry line before chunking
};

// The report with its k-th entry line made longer by padding[k], so that entries reach the
// size of a chunk.
std::string Padded(std::string_view doc, const std::vector<std::size_t>& padding) {
  std::string out;
  std::size_t entry = 0;
  bool failures = false;
  for (const std::string_view line : text::Split(doc, "\n")) {
    if (!out.empty()) out += '\n';
    out += line;
    if (failures && line.starts_with("- ") && entry < padding.size()) {
      out.append(padding[entry++], 'm');
    }
    failures = failures || line == kHeading;
  }
  return out;
}

Run ReadRun(ByteReader& in) {
  Run run;
  report::Summary& s = run.summary;
  s.RootPath = in.String(48);
  s.StartedAt = std::chrono::system_clock::time_point(std::chrono::nanoseconds(in.Integer()));
  s.FinishedAt = std::chrono::system_clock::time_point(std::chrono::nanoseconds(in.Integer()));
  s.Processed = in.Integer();
  s.OK = in.Integer();
  s.Fail = in.Integer();
  s.FilesScanned = in.Integer();
  const unsigned rates = in.Byte();
  const auto real = [&in] { return std::bit_cast<double>(in.Integer()); };
  if ((rates & 1) != 0) s.AvgRPS = real();
  if ((rates & 2) != 0) s.PeakRPS = real();
  if ((rates & 4) != 0) s.LowRPS = real();
  // The blob base comes from the job's settings, not from outside text.
  if ((rates & 8) != 0) s.RepoBlobBaseURL = "https://github.test/o/r/blob/0123abc/";
  static const char* const kMethods[] = {"GET", "HEAD", ""};
  std::size_t padBudget = std::size_t{192} << 10;
  std::size_t refBudget = 1024;
  while (!in.Empty() && run.results.size() < 64) {
    web::Result r;
    const unsigned kind = in.Byte();
    // Reusing an earlier URL makes results that one entry groups.
    r.URL = (kind & 0x80) != 0 && !run.results.empty()
                ? run.results[in.Byte() % run.results.size()].URL
                : in.String(48);
    r.Status = (kind & 0x40) != 0 ? 0 : 100 + static_cast<std::int64_t>(in.Byte()) * 3;
    r.Method = kMethods[kind % 3];
    r.ErrMsg = in.String(48);
    // How much longer the entry grows for the chunking (escaping a long message byte by byte
    // under coverage tracing would make every run slow).
    run.padding.push_back(std::min<std::size_t>(in.Byte() % 128 * 1024, padBudget));
    padBudget -= run.padding.back();
    if ((kind & 0x20) != 0) {
      std::vector<std::string> sources;
      const std::string base = in.String(48);
      for (std::size_t n = std::min<std::size_t>(in.Byte(), refBudget); n > 0; --n, --refBudget) {
        sources.push_back(base + std::to_string(n));
      }
      for (unsigned n = in.Byte() % 8; n > 0; --n) sources.push_back(in.String(48));
      r.Sources = std::move(sources);
    }
    run.results.push_back(std::move(r));
  }
  return run;
}

// Whether text holds none of the characters that the report escapes.
bool Plain(std::string_view s) {
  for (const char c : s) {
    if (std::string_view("&'<>\"\\[]").find(c) != std::string_view::npos || text::IsControl(c)) {
      return false;
    }
  }
  return true;
}

// Whether every "\", "[" and "]" of s is escaped by a backslash.
bool BracketsEscaped(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      if (i + 1 == s.size()) return false;
      ++i;
    } else if (s[i] == '[' || s[i] == ']') {
      return false;
    }
  }
  return true;
}

// A file line is "  - [text](target)": the text with its brackets escaped, the target without
// a blank, parenthesis or angle bracket that could end it early.
void CheckFileLine(std::string_view line) {
  Require(line.starts_with("  - [") && line.ends_with(")"), "a file line is no link",
          QuotedLater(line));
  const std::string_view rest = line.substr(5, line.size() - 6);
  std::size_t close = 0;
  while (close < rest.size() && rest[close] != ']')
    close += rest[close] == '\\' ? std::size_t{2} : std::size_t{1};
  Require(close < rest.size() && rest.substr(close).starts_with("]("),
          "a file line's text is not closed by its own bracket", QuotedLater(line));
  Require(BracketsEscaped(rest.substr(0, close)), "a file line's text has a raw bracket",
          QuotedLater(line));
  const std::string_view target = rest.substr(close + 2);
  Require(target.find_first_of(" ()<>") == std::string_view::npos,
          "a file line's target can end early", QuotedLater(line));
}

// The URL as a code span: in single backticks, or, when it holds backticks, fenced by a run one
// longer than its longest, with a blank inside each end.
std::string ExpectedSpan(std::string_view url) {
  std::size_t longest = 0;
  for (std::size_t at = url.find('`'); at != std::string_view::npos; at = url.find('`', at)) {
    const std::size_t end = std::min(url.find_first_not_of('`', at), url.size());
    longest = std::max(longest, end - at);
    at = end;
  }
  if (longest == 0) return "`" + std::string(url) + "`";
  const std::string fence(longest + 1, '`');
  return fence + " " + std::string(url) + " " + fence;
}

struct Entry {
  const web::Result* first;
  std::set<std::string> refs;
};

void CheckReport(const Run& run, const std::string& doc) {
  const bool control =
      std::any_of(doc.begin(), doc.end(), [](char c) { return c != '\n' && text::IsControl(c); });
  Require(!control, "a control character reaches the report");
  // A result without a method was decided without a request: each of its errors is an entry.
  std::map<std::pair<std::string, std::string>, Entry> want;
  for (const web::Result& r : run.results) {
    auto [it, isNew] = want.try_emplace({r.URL, r.Method.empty() ? r.ErrMsg : ""}, Entry{&r, {}});
    if (r.Sources) it->second.refs.insert(r.Sources->begin(), r.Sources->end());
  }
  const std::vector<std::string_view> lines = text::Split(doc, "\n");
  std::size_t at = 0;
  while (at < lines.size() && lines[at] != kHeading) ++at;
  Require((at < lines.size()) == !run.results.empty(), "the failures heading is missing or extra");
  if (run.results.empty()) return;
  Require(lines[at + 1].empty(), "no blank line after the heading");
  at += 2;
  for (const auto& [key, entry] : want) {
    const std::string& url = key.first;
    Require(at < lines.size() && lines[at].starts_with("- "), "an entry is missing",
            QuotedLater(url));
    const std::string_view line = lines[at++];
    const web::Result& r = *entry.first;
    const std::string status = r.Status > 0 ? std::to_string(r.Status) + " " : "";
    // A password in the URL is shown masked.
    const std::string shown = ShownURL(url);
    const std::string method = r.Method.empty() && r.Status <= 0 ? "" : r.Method + " ";
    const std::string prefix = "- " + status + method + ExpectedSpan(shown) + std::string(kDash);
    if (Plain(shown)) {
      Require(line.starts_with(prefix), "an entry does not show its status, method and URL",
              QuotedLater(line.substr(0, 200)));
      Require(BracketsEscaped(line.substr(prefix.size())), "a message has a raw bracket",
              QuotedLater(line.substr(0, 200)));
    }
    for (std::size_t n = 0; n < entry.refs.size(); ++n) {
      Require(at < lines.size() && lines[at].starts_with("  - "), "a file line is missing",
              QuotedLater(url));
      CheckFileLine(lines[at++]);
    }
  }
  Require(at + 1 == lines.size() && lines[at].empty(), "the report has lines after its entries",
          at < lines.size() ? Quoted(lines[at].substr(0, 200)) : "");
}

// The packing rule, followed over the chunks that were made: entries go in order, a chunk is
// closed before an entry that would take it past the limit once it holds one (or when the
// preamble leaves less than kMinEntryRoom), and an entry too large for its room keeps its
// first lines and ends in a line counting the references left out.
constexpr std::size_t kMinEntryRoom = 1024;
constexpr std::string_view kMore = "  - \u2026 and ";

std::vector<std::vector<std::string_view>> EntriesAfter(const std::vector<std::string_view>& lines,
                                                        std::size_t heading) {
  std::vector<std::vector<std::string_view>> entries;
  for (std::size_t i = heading + 1; i < lines.size();) {
    if (text::IsBlank(lines[i])) {
      ++i;
    } else if (lines[i].starts_with("- ")) {
      std::size_t end = i + 1;
      while (end < lines.size() && !lines[end].starts_with("- ")) ++end;
      entries.emplace_back(lines.begin() + static_cast<std::ptrdiff_t>(i),
                           lines.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
    } else {
      entries.push_back({lines[i++]});
    }
  }
  return entries;
}

std::string Joined(const std::vector<std::string_view>& lines) {
  std::string out;
  for (const std::string_view line : lines) out.append(line).append("\n");
  return out;
}

// The line that counts the references left out; none when none is.
std::string MoreLine(std::size_t leftOut) {
  if (leftOut == 0) return "";
  return std::string(kMore) + std::to_string(leftOut) + " more references\n";
}

// Checks that `got` begins with the entry shortened to at most `room` bytes and returns the
// length of that: the first line, then as many of the next lines as fit with the line that
// counts the non-blank lines left out; a first line that cannot fit with that count is cut
// and ends in an ellipsis.
std::size_t ShortenedLength(std::string_view got, const std::vector<std::string_view>& entry,
                            std::size_t room) {
  const std::string where = Quoted(entry[0].substr(0, 80));
  // leftOut[k]: the non-blank lines from entry[k] on.
  std::vector<std::size_t> leftOut(entry.size() + 1, 0);
  for (std::size_t k = entry.size() - 1; k > 0; --k) {
    leftOut[k] = leftOut[k + 1] + (text::IsBlank(entry[k]) ? std::size_t{0} : std::size_t{1});
  }
  std::string want = std::string(entry[0]) + "\n";
  if (want.size() + MoreLine(leftOut[1]).size() > room) {
    const std::size_t firstEnd = std::min(got.find('\n'), got.size());
    const std::string_view cut = got.substr(0, firstEnd);
    constexpr std::string_view kEllipsis = "\u2026";
    Require(cut.ends_with(kEllipsis) && entry[0].starts_with(cut.substr(0, cut.size() - 3)),
            "a shortened entry's first line is no cut of the entry's", where);
    want = std::string(cut) + "\n" + MoreLine(leftOut[1]);
  } else {
    std::size_t kept = 1;
    while (kept < entry.size() &&
           want.size() + entry[kept].size() + 1 + MoreLine(leftOut[kept + 1]).size() <= room) {
      want.append(entry[kept]).append("\n");
      ++kept;
    }
    want += MoreLine(leftOut[kept]);
  }
  Require(got.starts_with(want), "a shortened entry is not the rule's", where);
  Require(want.size() <= room, "a shortened entry does not fit its room", where);
  return want.size();
}

void CheckChunks(std::string_view report) {
  const std::vector<std::string> chunks = report::chunkMarkdownByURL(report);
  Require(!chunks.empty(), "no chunk");
  const std::vector<std::string_view> lines = text::Split(report, "\n");
  std::size_t heading = 0;
  while (heading < lines.size() && text::TrimSpace(lines[heading]) != kHeading) ++heading;
  if (heading == lines.size()) {
    Require(chunks.size() == 1 && chunks[0] == report, "a report without entries is cut");
    return;
  }
  const std::size_t headingEnd =
      static_cast<std::size_t>(lines[heading].data() - report.data()) + lines[heading].size();
  const std::string preamble = std::string(report.substr(0, headingEnd)) + "\n";
  Require(chunks[0].starts_with(preamble), "the first chunk does not carry the preamble");

  constexpr std::size_t kLimit = report::kChunkLimit;
  std::size_t chunk = 0;
  std::size_t offset = preamble.size();
  bool holdsEntry = false;
  for (const std::vector<std::string_view>& entry : EntriesAfter(lines, heading)) {
    const std::string text = Joined(entry);
    const bool over = offset + text.size() > kLimit;
    if (over && (holdsEntry || (offset + kMinEntryRoom > kLimit && offset > 0))) {
      Require(chunks[chunk].size() == offset, "a chunk is closed in the wrong place",
              std::to_string(chunk));
      Require(++chunk < chunks.size(), "chunks are missing");
      offset = 0;
      holdsEntry = false;
    }
    const std::string_view got = std::string_view(chunks[chunk]).substr(offset);
    if (offset + text.size() <= kLimit) {
      Require(got.starts_with(text), "an entry is changed or out of place",
              Quoted(entry[0].substr(0, 80)));
      offset += text.size();
    } else {
      offset += ShortenedLength(got, entry, kLimit - offset);
    }
    holdsEntry = true;
  }
  Require(chunks[chunk].size() == offset && chunk + 1 == chunks.size(),
          "the chunks hold more than the entries");
}

// The JSON documents of the same results, written one failure at a time, are the house
// style's text of the value they hold, as writing the whole value at once gives it.
void CheckJson(const Run& run) {
  for (const std::string& doc :
       {report::CheckFailuresJson(run.results), report::RunFailuresJson(run.results)}) {
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(doc, nullptr, false);
    Require(!value.is_discarded(), "a JSON document does not parse",
            QuotedLater(std::string_view(doc).substr(0, 200)));
    Require(report::ToJsonText(value) + "\n" == doc, "a JSON document is not in the house style",
            QuotedLater(std::string_view(doc).substr(0, 200)));
  }
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  ByteReader in(AsText(data, size));
  const Run run = ReadRun(in);
  const std::string doc = korvel::report::RenderMarkdown(run.results, run.summary);
  CheckReport(run, doc);
  CheckJson(run);
  CheckChunks(Padded(doc, run.padding));
  CheckChunks(AsText(data, size));
  return 0;
}
