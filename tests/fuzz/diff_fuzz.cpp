// The reading of a diff without context lines: any text either reads or is refused, never
// crashes, and every range it reads is a run of lines from line 1 on; and a diff written from
// files and ranges built from the input reads back to them.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fsurls/changed_lines.h"
#include "harness.h"

namespace korvel::fuzz {
namespace {

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// A path as git quotes one: within double quotes, with C escapes and octal bytes, when it
// holds a byte that needs it.
std::string QuotedPath(std::string_view path) {
  const bool plain = path.find_first_of("\"\\\t\n") == std::string_view::npos &&
                     std::all_of(path.begin(), path.end(), [](char c) {
                       const auto b = static_cast<unsigned char>(c);
                       return b >= 0x20 && b < 0x7F;
                     });
  if (plain) return fmt::format("b/{}", path);
  std::string out = "\"b/";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b >= 0x7F) {
      out += fmt::format("\\{:03o}", b);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel;
  using namespace korvel::fuzz;
  const std::string_view in = AsText(data, size);
  {
    fsurls::ChangedLines changed("/top");
    (void)changed.AddDiff(in);
  }

  // Files with added runs of lines, each after a run of deleted ones.
  ByteReader reader(in);
  std::map<std::string, Ranges> files;
  std::string diff;
  while (!reader.Empty()) {
    const std::string path = reader.String(12);
    if (path.empty() || path.ends_with('\t') || files.contains(path)) continue;
    diff += fmt::format("diff --git a/x b/x\n--- a/x\n+++ {}\n", QuotedPath(path));
    Ranges& ranges = files[path];
    std::uint32_t line = 0;
    for (unsigned hunks = reader.Byte() % 4; hunks > 0; --hunks) {
      const unsigned removed = reader.Byte() % 3;
      const unsigned added = reader.Byte() % 4;
      line += 1 + reader.Byte() % 50;
      diff += fmt::format("@@ -{},{} +{},{} @@ x\n", line, removed, line, added);
      for (unsigned k = 0; k < removed; ++k) diff += "-+++ b/gone\n";
      for (unsigned k = 0; k < added; ++k) diff += "++++ b/kept\n";
      if (added > 0) ranges.emplace_back(line, line + added - 1);
      line += added;
    }
  }
  fsurls::ChangedLines changed("/top");
  const Status read = changed.AddDiff(diff);
  Require(read.has_value(), "a written diff does not read", QuotedLater(diff));
  for (const auto& [path, ranges] : files) {
    const fsurls::FileChanges* file = changed.Find(path);
    Require(file != nullptr && file->ranges == ranges && !file->wholeFile,
            "a written diff reads to other lines",
            [&] { return Quoted(path) + " in " + Quoted(diff); });
  }
  return 0;
}
