// The Markdown report of fuzzed results: every failing URL is one entry with one file line
// per reference, and no URL, message, file name or root can add a line, an entry, a control
// character, or a link or image of its own.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "harness.h"
#include "report/markdown.h"
#include "web/result.h"

namespace korvel::fuzz {
namespace {

constexpr std::string_view kHeading = "### Failures by URL";
constexpr std::string_view kDash = " \u2014 ";

// Reads the parts of a run from the bytes, a byte at a time; zeros once they run out.
class RunReader {
 public:
  explicit RunReader(std::string_view in) : in_(in) {}

  unsigned Byte() {
    if (in_.empty()) return 0;
    const auto b = static_cast<unsigned char>(in_.front());
    in_.remove_prefix(1);
    return b;
  }

  std::int64_t Integer() {
    std::uint64_t bits = 0;
    const std::size_t n = std::min(in_.size(), sizeof bits);
    std::memcpy(&bits, in_.data(), n);
    in_.remove_prefix(n);
    return static_cast<std::int64_t>(bits);
  }

  double Real() {
    const std::int64_t bits = Integer();
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  std::string String() {
    const std::size_t wanted = Byte() % 48;
    const std::size_t n = std::min(wanted, in_.size());
    std::string s(in_.substr(0, n));
    in_.remove_prefix(n);
    return s;
  }

  bool Empty() const { return in_.empty(); }

 private:
  std::string_view in_;
};

struct Run {
  std::vector<web::Result> results;
  report::Summary summary;
};

Run ReadRun(RunReader& in) {
  Run run;
  report::Summary& s = run.summary;
  s.RootPath = in.String();
  s.StartedAt = std::chrono::system_clock::time_point(std::chrono::nanoseconds(in.Integer()));
  s.FinishedAt = std::chrono::system_clock::time_point(std::chrono::nanoseconds(in.Integer()));
  s.Processed = in.Integer();
  s.OK = in.Integer();
  s.Fail = in.Integer();
  s.FilesScanned = in.Integer();
  const unsigned rates = in.Byte();
  if ((rates & 1) != 0) s.AvgRPS = in.Real();
  if ((rates & 2) != 0) s.PeakRPS = in.Real();
  if ((rates & 4) != 0) s.LowRPS = in.Real();
  // The blob base comes from the job's settings, not from outside text.
  if ((rates & 8) != 0) s.RepoBlobBaseURL = "https://github.test/o/r/blob/0123abc/";
  static const char* const kMethods[] = {"GET", "HEAD", ""};
  while (!in.Empty() && run.results.size() < 64) {
    web::Result r;
    const unsigned kind = in.Byte();
    // Reusing an earlier URL makes results that one entry groups.
    r.URL = (kind & 0x80) != 0 && !run.results.empty()
                ? run.results[in.Byte() % run.results.size()].URL
                : in.String();
    r.Status = (kind & 0x40) != 0 ? 0 : 100 + static_cast<std::int64_t>(in.Byte()) * 3;
    r.Method = kMethods[kind % 3];
    r.ErrMsg = in.String();
    // Long messages and many references, so that entries reach the size of a chunk.
    r.ErrMsg += std::string(static_cast<std::size_t>(in.Byte() % 16) * 1024, 'm');
    if ((kind & 0x20) != 0) {
      std::vector<std::string> sources;
      const std::string base = in.String();
      for (unsigned n = in.Byte(); n > 0; --n) sources.push_back(base + std::to_string(n));
      for (unsigned n = in.Byte() % 8; n > 0; --n) sources.push_back(in.String());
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
  Require(line.starts_with("  - [") && line.ends_with(")"), "a file line is no link", Quoted(line));
  const std::string_view rest = line.substr(5, line.size() - 6);
  std::size_t close = 0;
  while (close < rest.size() && rest[close] != ']')
    close += rest[close] == '\\' ? std::size_t{2} : std::size_t{1};
  Require(close < rest.size() && rest.substr(close).starts_with("]("),
          "a file line's text is not closed by its own bracket", Quoted(line));
  Require(BracketsEscaped(rest.substr(0, close)), "a file line's text has a raw bracket",
          Quoted(line));
  const std::string_view target = rest.substr(close + 2);
  Require(target.find_first_of(" ()<>") == std::string_view::npos,
          "a file line's target can end early", Quoted(line));
}

struct Entry {
  const web::Result* first;
  std::set<std::string> refs;
};

void CheckReport(const Run& run, const std::string& doc) {
  for (const char c : doc) {
    Require(c == '\n' || !text::IsControl(c), "a control character reaches the report",
            Quoted(doc.substr(0, 200)));
  }
  std::map<std::string, Entry> want;
  for (const web::Result& r : run.results) {
    auto [it, isNew] = want.try_emplace(r.URL, Entry{&r, {}});
    if (r.Sources) it->second.refs.insert(r.Sources->begin(), r.Sources->end());
  }
  const std::vector<std::string_view> lines = text::Split(doc, "\n");
  std::size_t at = 0;
  while (at < lines.size() && lines[at] != kHeading) ++at;
  Require((at < lines.size()) == !run.results.empty(), "the failures heading is missing or extra");
  if (run.results.empty()) return;
  Require(lines[at + 1].empty(), "no blank line after the heading");
  at += 2;
  for (const auto& [url, entry] : want) {
    Require(at < lines.size() && lines[at].starts_with("- "), "an entry is missing", Quoted(url));
    const std::string_view line = lines[at++];
    const web::Result& r = *entry.first;
    const std::string status = r.Status > 0 ? std::to_string(r.Status) + " " : "";
    const std::string prefix = "- " + status + r.Method + " `" + url + "`" + std::string(kDash);
    if (Plain(url)) {
      Require(line.starts_with(prefix), "an entry does not show its status, method and URL",
              Quoted(line.substr(0, 200)));
      Require(BracketsEscaped(line.substr(prefix.size())), "a message has a raw bracket",
              Quoted(line.substr(0, 200)));
    }
    for (std::size_t n = 0; n < entry.refs.size(); ++n) {
      Require(at < lines.size() && lines[at].starts_with("  - "), "a file line is missing",
              Quoted(url));
      CheckFileLine(lines[at++]);
    }
  }
  Require(at + 1 == lines.size() && lines[at].empty(), "the report has lines after its entries",
          at < lines.size() ? Quoted(lines[at].substr(0, 200)) : "");
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  RunReader in(AsText(data, size));
  const Run run = ReadRun(in);
  const std::string doc = korvel::report::RenderMarkdown(run.results, run.summary);
  CheckReport(run, doc);
  return 0;
}
