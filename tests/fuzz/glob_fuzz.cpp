// The glob matcher: compiling once and matching agrees with the one-call form, a pattern of
// plain characters matches itself, and a pattern with alternatives matches exactly when one
// of its expansions does.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "fsurls/glob.h"
#include "harness.h"

namespace korvel::fuzz {
namespace {

// More expansions than this are not compared (nested alternatives multiply).
constexpr std::size_t kMaxExpansions = 64;

bool HasSpecial(std::string_view p) {
  return p.find_first_of("*?[]{}\\") != std::string_view::npos;
}

// The index just past the "}" that closes the "{" at open, with the start of each
// alternative, or none when it is not closed. Escapes keep their character.
std::optional<std::size_t> CloseOf(std::string_view p, std::size_t open,
                                   std::vector<std::size_t>& starts) {
  int depth = 0;
  for (std::size_t i = open; i < p.size(); ++i) {
    if (p[i] == '\\') {
      ++i;
    } else if (p[i] == '{') {
      if (++depth == 1) starts.push_back(i + 1);
    } else if (p[i] == ',' && depth == 1) {
      starts.push_back(i + 1);
    } else if (p[i] == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return std::nullopt;
}

// Every expansion of the first alternatives of p, recursively; none when there are too many
// or the braces do not close.
std::optional<std::vector<std::string>> Expand(std::string_view p) {
  std::size_t open = 0;
  while (open < p.size() && p[open] != '{')
    open += p[open] == '\\' ? std::size_t{2} : std::size_t{1};
  if (open >= p.size()) return std::vector<std::string>{std::string(p)};
  std::vector<std::size_t> starts;
  const std::optional<std::size_t> close = CloseOf(p, open, starts);
  if (!close) return std::nullopt;
  starts.push_back(*close);  // the end of the last alternative is one past its "}"
  std::vector<std::string> out;
  for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
    const std::string_view alt = p.substr(starts[k], starts[k + 1] - 1 - starts[k]);
    const std::string joined =
        std::string(p.substr(0, open)) + std::string(alt) + std::string(p.substr(*close));
    auto more = Expand(joined);
    if (!more || out.size() + more->size() > kMaxExpansions) return std::nullopt;
    out.insert(out.end(), more->begin(), more->end());
  }
  return out;
}

void CheckExpansions(std::string_view pattern, const fsurls::Glob& glob, std::string_view path) {
  // A "**" may stand as a whole component in an expansion but not inside the alternative,
  // and a class may hold braces; both are left out of this comparison.
  if (pattern.find_first_of("[]") != std::string_view::npos) return;
  if (pattern.find("**") != std::string_view::npos) return;
  const std::optional<std::vector<std::string>> expansions = Expand(utf8::Valid(pattern));
  if (!expansions) return;
  bool any = false;
  for (const std::string& e : *expansions) {
    // Joining an alternative to what follows can make a "**" that the pattern does not hold,
    // as "{a,*}*" gives "**", which crosses "/" where the pattern's two "*" do not.
    if (e.find("**") != std::string::npos) return;
    auto one = fsurls::Glob::Compile(e);
    if (!one) return;  // an expansion that RE2 finds too large
    any = any || one->Match(path);
  }
  Require(glob.Match(path) == any, "alternatives disagree with their expansions",
          Quoted(pattern) + " on " + Quoted(path));
}

}  // namespace
}  // namespace korvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel::fuzz;
  const auto [pattern, path] = SplitOnce(AsText(data, size), '\0');
  const auto glob = korvel::fsurls::Glob::Compile(pattern);
  const auto once = korvel::fsurls::GlobMatch(pattern, path);
  Require(glob.has_value() == once.has_value(), "Compile and GlobMatch disagree on validity",
          Quoted(pattern));
  if (!HasSpecial(pattern)) {
    Require(glob.has_value(), "a plain pattern fails to compile", Quoted(pattern));
    Require(glob->Match(pattern), "a plain pattern does not match itself", Quoted(pattern));
  }
  if (!glob) return 0;
  Require(glob->Match(path) == *once, "Compile and GlobMatch disagree on a match",
          Quoted(pattern) + " on " + Quoted(path));
  CheckExpansions(pattern, *glob, path);
  return 0;
}
