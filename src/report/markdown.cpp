#include "report/markdown.h"

#include <cctz/time_zone.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/shown_url.h"
#include "base/text.h"
#include "report/duration.h"
#include "report/result_file.h"
#include "report/result_names.h"

namespace korvel::report {
namespace {

// Whether brackets and backslashes are escaped too: in text where a link or an image could
// otherwise be formed.
enum class Brackets { kKeep, kEscape };

// HTML escaping of the five significant characters; controls as U+FFFD, since a line feed,
// or a lone carriage return once the comment is rendered, would start a forged entry; with
// brackets::Escape also "\", "[" and "]" behind a backslash.
std::string escapeMD(std::string_view s, Brackets mode = Brackets::kKeep) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\\':
      case '[':
      case ']':
        if (mode == Brackets::kEscape) out += '\\';
        out += c;
        break;
      default:
        if (text::IsControl(c)) {
          out += "\uFFFD";
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Blanks, parentheses, angle brackets and control characters (tab included) would end a
// Markdown link target early or break its line, so they are percent-encoded.
std::string escapeLinkPath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c == ' ' || c == '(' || c == ')' || c == '<' || c == '>' || c == '\t' ||
        text::IsControl(c)) {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

// The URL as a code span. A backtick inside would close a span of one backtick early and let
// the rest of the URL form links, so such a URL is fenced by one backtick more than its
// longest run, with a blank inside each end, which the renderer strips.
std::string CodeSpan(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  if (longest == 0) return fmt::format("`{}`", text);
  return fmt::format("{0} {1} {0}", std::string(longest + 1, '`'), text);
}

// A rate with one decimal; not-a-number and the infinities as "NaN", "+Inf" and "-Inf".
std::string FormatRate(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.1f}", v);
}

// FinishedAt - StartedAt, saturating instead of overflowing on extreme time points.
std::chrono::nanoseconds Elapsed(const Summary& s) {
  const auto start = std::chrono::nanoseconds(s.StartedAt.time_since_epoch()).count();
  const auto finish = std::chrono::nanoseconds(s.FinishedAt.time_since_epoch()).count();
  std::int64_t diff = 0;
  if (__builtin_sub_overflow(finish, start, &diff)) {
    diff = finish > start ? std::numeric_limits<std::int64_t>::max() : 0;
  }
  return std::chrono::nanoseconds(diff);
}

std::string SummaryBlock(const Summary& s) {
  std::string out = "## Korvel Test Report\n\n";
  out += fmt::format("Last Run: {} (Duration: {})\n\n", FormatReportTime(s.StartedAt),
                     FormatDuration(Elapsed(s)));
  out += fmt::format("- **Pass**: {}\n", s.OK);
  out += fmt::format("- **Fail**: {}\n", s.Fail);
  out += fmt::format("- **Total**: {}\n", s.Processed);
  if (s.FilesScanned > 0) out += fmt::format("- **Files Scanned**: {}\n", s.FilesScanned);
  const std::string_view root = text::TrimSpace(s.RootPath);
  if (!root.empty() && root != "." && s.RootPath != "/") {
    out += fmt::format("- **Root**: {}\n", escapeMD(s.RootPath));
  }
  // NaN compares unequal to zero, so it counts as a rate to show.
  if (s.AvgRPS != 0 || s.PeakRPS != 0 || s.LowRPS != 0) {
    out += fmt::format("- **Rates**: avg {}/s  \u2022  peak {}/s  \u2022  low {}/s\n",
                       FormatRate(s.AvgRPS), FormatRate(s.PeakRPS), FormatRate(s.LowRPS));
  }
  out += "\n";
  return out;
}

// What one entry of the report stands for: a URL. A link decided without a request (no
// method) can fail in several ways under one text, one per directory it is written in: each
// way is an entry of its own.
std::pair<std::string_view, std::string_view> EntryKey(const web::Result& r) {
  return {r.URL, r.Method.empty() ? std::string_view(r.ErrMsg) : std::string_view()};
}

// The results in ascending byte order of their entries, those of one entry in the order given.
std::vector<const web::Result*> ByURL(const std::vector<web::Result>& results) {
  std::vector<const web::Result*> sorted;
  sorted.reserve(results.size());
  for (const web::Result& r : results) sorted.push_back(&r);
  std::stable_sort(sorted.begin(), sorted.end(), [](const web::Result* a, const web::Result* b) {
    return EntryKey(*a) < EntryKey(*b);
  });
  return sorted;
}

// One "  - [shown](link)" line for a "path|line|column" reference (or a bare path).
std::string FileLine(std::string_view ref, std::string_view blobBase) {
  const std::vector<std::string_view> parts = text::Split(ref, "|");
  std::string_view shown = ref;
  std::string link;
  if (parts.size() < 2) {
    link = escapeLinkPath(ref);
  } else {
    shown = parts[0];
    const std::string_view line = text::TrimSpace(parts[1]);
    // The line part is digits unless the path itself held a "|"; it is part of the target.
    link = line.empty() ? escapeLinkPath(shown)
                        : fmt::format("{}#L{}", escapeLinkPath(shown), escapeLinkPath(line));
  }
  const std::string text = escapeMD(shown, Brackets::kEscape);
  if (text::IsBlank(blobBase)) return fmt::format("  - [{}]({})\n", text, link);
  std::string_view base = blobBase;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return fmt::format("  - [{}]({}/{})\n", text, base, link);
}

// One entry per URL: the status, method and message of its first result, then one file line
// for each distinct source reference of all its results, in byte order. Written entry by
// entry, so that the report costs no copy of the results.
void WriteEntries(const std::vector<web::Result>& results, const Summary& s, const TextSink& out) {
  const std::vector<const web::Result*> sorted = ByURL(results);
  std::vector<std::string_view> files;
  for (auto from = sorted.begin(); from != sorted.end();) {
    const web::Result& first = **from;
    const auto to = std::find_if(
        from, sorted.end(), [&](const web::Result* r) { return EntryKey(*r) != EntryKey(first); });
    const std::string status = first.Status <= 0 ? "" : fmt::format("{} ", first.Status);
    // A link decided without a request shows no method.
    const std::string method =
        first.Method.empty() && first.Status <= 0 ? "" : escapeMD(first.Method) + " ";
    out(fmt::format("- {}{}{} \u2014 {}\n", status, method, CodeSpan(escapeMD(ShownURL(first.URL))),
                    escapeMD(first.ErrMsg, Brackets::kEscape)));
    files.clear();
    for (auto r = from; r != to; ++r) {
      if ((*r)->Sources) files.insert(files.end(), (*r)->Sources->begin(), (*r)->Sources->end());
    }
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    for (const std::string_view ref : files) out(FileLine(ref, s.RepoBlobBaseURL));
    from = to;
  }
}

}  // namespace

std::string FormatReportTime(std::chrono::system_clock::time_point t, const std::string& zoneName) {
  cctz::time_zone zone;
  if (cctz::load_time_zone(zoneName, &zone)) return cctz::format("%Y-%m-%d %H:%M:%S %Z", t, zone);
  const cctz::time_zone cst = cctz::fixed_time_zone(std::chrono::seconds(-6 * 3600));
  return cctz::format("%Y-%m-%d %H:%M:%S", t, cst) + " CST";
}

void RenderMarkdown(const std::vector<web::Result>& results, const Summary& s,
                    const TextSink& out) {
  out(SummaryBlock(s));
  if (results.empty()) {
    out("No issues found. \u2705\n");
  } else {
    out(kFailuresHeading);
    out("\n\n");
    WriteEntries(results, s, out);
  }
}

std::string RenderMarkdown(const std::vector<web::Result>& results, const Summary& s) {
  return Collect([&](const TextSink& out) { RenderMarkdown(results, s, out); });
}

Expected<std::string> WriteMarkdown(std::string_view path, const std::vector<web::Result>& results,
                                    const Summary& s) {
  const std::string outPath =
      text::IsBlank(path) ? DefaultReportName(s.RootPath) : std::string(path);
  auto file = ResultFile::Create(outPath, ResultFile::Access::kWriteOnly);
  if (!file) return std::unexpected(file.error());
  RenderMarkdown(results, s, [&](std::string_view piece) { file->Write(piece); });
  if (Status written = file->Commit(); !written) return std::unexpected(written.error());
  return outPath;
}

}  // namespace korvel::report
