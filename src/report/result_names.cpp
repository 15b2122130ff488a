#include "report/result_names.h"

#include <algorithm>

#include "base/paths.h"
#include "base/text.h"
#include "base/utf8.h"

namespace korvel::report {
namespace {

// The lower-case ASCII letter a code point lower-cases to, or 0 when it lower-cases to
// something outside ASCII. Beside ASCII, only the capital I with dot above and the Kelvin
// sign lower-case into ASCII.
char AsciiLowerOf(std::string_view codePoint) {
  if (codePoint.size() == 1) {
    const char c = codePoint[0];
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return (static_cast<unsigned char>(c) < 0x80) ? c : '\0';
  }
  if (codePoint == "\xC4\xB0") return 'i';      // U+0130
  if (codePoint == "\xE2\x84\xAA") return 'k';  // U+212A
  return '\0';
}

enum class Underscore { kKept, kReplaced };
enum class Runs { kOneMarkPerCharacter, kOneMarkPerRun };

// The root's last element lower-cased, with "_" for what the name may not hold.
std::string NameFromRoot(std::string_view rootPath, Underscore underscores, Runs marks) {
  std::string base = paths::Base(rootPath);
  if (text::IsBlank(base) || base == "." || base == "/") base = "results";
  const auto kept = [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           (c == '_' && underscores == Underscore::kKept);
  };
  std::string name;
  bool inRun = false;
  for (std::size_t i = 0; i < base.size();) {
    // A byte outside any well-formed sequence counts as one character.
    const std::size_t len = std::max<std::size_t>(1, utf8::SequenceAt(base, i));
    const char c = AsciiLowerOf(std::string_view(base).substr(i, len));
    i += len;
    if (kept(c)) {
      name += c;
      inRun = false;
    } else if (!inRun || marks == Runs::kOneMarkPerCharacter) {
      name += '_';
      inRun = true;
    }
  }
  return name;
}

}  // namespace

std::string DefaultReportName(std::string_view rootPath) {
  return NameFromRoot(rootPath, Underscore::kKept, Runs::kOneMarkPerCharacter) + ".md";
}

std::string DefaultJsonName(std::string_view rootPath) {
  return NameFromRoot(rootPath, Underscore::kReplaced, Runs::kOneMarkPerRun) + ".json";
}

}  // namespace korvel::report
