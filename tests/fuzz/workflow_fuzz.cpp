// The workflow-command writer and the annotation lines of a failing run: no line holds a line
// break, and the runner's decoding of each line gives back the original text (with control
// characters other than tab, CR and LF shown as U+FFFD).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/output.h"
#include "base/text.h"
#include "cmd/annotate.h"
#include "harness.h"
#include "web/result.h"

namespace korvel::fuzz {
namespace {

using out::WorkflowField;

// Every occurrence of `from` replaced by `to`, left to right, as the runner's string
// replacement does.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find(from, start)) != std::string::npos; start = at + from.size()) {
    out.append(s, start, at - start).append(to);
  }
  return out.append(s, start);
}

// The runner's decoding of a message, and of a property value: its escapes replaced one kind
// after the other, "%25" last.
std::string DecodeMessage(std::string s) {
  for (const auto& [escape, c] : {std::pair{"%0D", "\r"}, {"%0A", "\n"}, {"%25", "%"}}) {
    s = ReplaceAll(std::move(s), escape, c);
  }
  return s;
}

std::string DecodeProperty(std::string s) {
  for (const auto& [escape, c] :
       {std::pair{"%0D", "\r"}, {"%0A", "\n"}, {"%3A", ":"}, {"%2C", ","}, {"%25", "%"}}) {
    s = ReplaceAll(std::move(s), escape, c);
  }
  return s;
}

// The text a reader of the log sees: line breaks kept (the runner decodes them), every other
// control character but tab as U+FFFD.
std::string Shown(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c != '\r' && c != '\n' && text::IsControl(c)) {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

bool HasRawBreakOrControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return text::IsControl(c); });
}

void CheckFields(std::string_view s) {
  const std::string payload = out::EscapeWorkflow(s, WorkflowField::kPayload);
  const std::string message = out::EscapeWorkflow(s, WorkflowField::kMessage);
  const std::string property = out::EscapeWorkflow(s, WorkflowField::kProperty);
  for (const std::string* escaped : {&payload, &message, &property}) {
    Require(!HasRawBreakOrControl(*escaped), "an escaped text holds a control character",
            QuotedLater(s));
  }
  Require(property.find_first_of(":,") == std::string::npos,
          "a property value holds a raw separator", QuotedLater(s));
  Require(DecodeMessage(message) == Shown(s), "a message does not decode to its text",
          QuotedLater(s));
  Require(DecodeProperty(property) == Shown(s), "a property does not decode to its text",
          QuotedLater(s));
  if (s.find_first_of("\r\n") == std::string_view::npos) {
    Require(payload == Shown(s), "a payload without line breaks is changed", QuotedLater(s));
  }
}

// One "::error k=v,...::message" line read as the runner reads it.
struct Command {
  std::string name;
  std::vector<std::pair<std::string, std::string>> properties;
  std::string message;
};

std::optional<Command> Parse(std::string_view line) {
  if (!line.starts_with("::")) return std::nullopt;
  line.remove_prefix(2);
  const std::size_t end = line.find("::");
  if (end == std::string_view::npos) return std::nullopt;
  Command command;
  const auto [name, props] = SplitOnce(line.substr(0, end), ' ');
  command.name = std::string(name);
  if (!props.empty()) {
    for (const std::string_view prop : text::Split(props, ",")) {
      const auto [key, value] = SplitOnce(prop, '=');
      command.properties.emplace_back(std::string(key), DecodeProperty(std::string(value)));
    }
  }
  command.message = DecodeMessage(std::string(line.substr(end + 2)));
  return command;
}

std::optional<std::string> PropertyOf(const Command& c, std::string_view key) {
  for (const auto& [k, v] : c.properties) {
    if (k == key) return v;
  }
  return std::nullopt;
}

void CheckAnnotation(const std::string& line, std::string_view file, std::int64_t lineNo,
                     std::int64_t col, std::string_view message) {
  Require(line.ends_with('\n') && !HasRawBreakOrControl(line.substr(0, line.size() - 1)),
          "an annotation line holds a line break", QuotedLater(line));
  const std::optional<Command> c = Parse(std::string_view(line).substr(0, line.size() - 1));
  Require(c && c->name == "error", "an annotation line is no error command", QuotedLater(line));
  Require(PropertyOf(*c, "file") == Shown(file), "the file does not decode to the path",
          QuotedLater(line));
  if (lineNo > 0) {
    Require(PropertyOf(*c, "line") == std::to_string(lineNo) &&
                PropertyOf(*c, "col") == std::to_string(col),
            "the line and column are not the reference's", QuotedLater(line));
  }
  Require(c->message == Shown(message), "the message does not decode to its text",
          QuotedLater(line));
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  ByteReader in(AsText(data, size));
  CheckFields(AsText(data, size));

  // Failures with references, some of them "path|line|col".
  std::vector<korvel::web::Result> failures;
  struct Ref {
    std::string text;
    std::string path;
    std::int64_t line = 0;
    std::int64_t col = 0;
  };
  std::vector<std::vector<Ref>> refsOf;
  const std::size_t limit = in.Byte() % 12;
  while (!in.Empty() && failures.size() < 16) {
    korvel::web::Result r;
    r.URL = in.String(32) + "#" + std::to_string(failures.size());  // each URL once
    r.Status = in.Byte();
    r.ErrMsg = (in.Byte() & 1) != 0 ? in.String(48) : "";
    std::vector<Ref> refs;
    for (unsigned n = in.Byte() % 4; n > 0; --n) {
      Ref ref;
      ref.path = in.String(24);
      ref.text = ref.path;
      if (const unsigned pos = in.Byte(); pos % 2 != 0) {
        ref.line = 1 + pos / 2;
        ref.col = 1 + in.Byte();
        ref.text += "|" + std::to_string(ref.line) + "|" + std::to_string(ref.col);
      }
      refs.push_back(std::move(ref));
    }
    r.Sources.emplace();
    for (const Ref& ref : refs) r.Sources->push_back(ref.text);
    failures.push_back(std::move(r));
    refsOf.push_back(std::move(refs));
  }

  // What the lines must say, URL by URL in byte order, each URL's references sorted.
  std::vector<std::size_t> order(failures.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return failures[a].URL < failures[b].URL; });
  const std::string lines = korvel::cmd::AnnotationLines(failures, korvel::UrlMap{}, limit);
  std::vector<std::string> got;
  for (const std::string_view line : korvel::text::Split(lines, "\n")) {
    if (!line.empty()) got.push_back(std::string(line) + "\n");
  }
  Require(lines.empty() || lines.ends_with('\n'), "the annotation lines do not end a line");
  std::size_t k = 0;
  std::size_t total = 0;
  for (const std::size_t i : order) {
    std::vector<Ref> refs = refsOf[i];
    std::stable_sort(refs.begin(), refs.end(),
                     [](const Ref& a, const Ref& b) { return a.text < b.text; });
    // A reference given twice is annotated once.
    refs.erase(std::unique(refs.begin(), refs.end(),
                           [](const Ref& a, const Ref& b) { return a.text == b.text; }),
               refs.end());
    for (const Ref& ref : refs) {
      ++total;
      if (k == limit) continue;
      Require(k < got.size(), "an annotation is missing");
      const std::string message = korvel::cmd::FailureMessage(failures[i]);
      // A reference without a line of ours may still end in "|n|m" of its own.
      const korvel::out::AnnotationPlace place = korvel::cmd::PlaceOf(ref.text);
      if (ref.line > 0) {
        CheckAnnotation(got[k], ref.path, ref.line, ref.col, message);
      } else {
        CheckAnnotation(got[k], place.file, place.line, place.column, message);
      }
      ++k;
    }
  }
  const std::size_t warnings = total > limit ? 1 : 0;
  Require(got.size() == k + warnings, "the annotation lines are not one per reference");
  if (warnings > 0) {
    Require(got.back().starts_with("::warning:: " + std::to_string(total - limit) + " more"),
            "the count of references left out is wrong", QuotedLater(got.back()));
  }
  return 0;
}
