/*
 * Works on paths purely as text, by splitting them at "/" and putting the elements back together.
 * Clean does so with a stack that ".." pops, and Join and Dir rely on it for their results. Rel
 * cleans both paths, skips the elements they share at the front and climbs out of what is left of
 * base.
 */
#include "base/paths.h"

#include <vector>

namespace korvel::paths {
namespace {

std::vector<std::string_view> Elements(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

bool IsAbs(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::string Clean(std::string_view path) {
  const bool rooted = IsAbs(path);
  std::vector<std::string_view> kept;
  for (std::string_view e : Elements(path)) {
    if (e == ".") continue;
    if (e == "..") {
      // A ".." cancels the element before it unless that is itself a kept "..", so "a/../../b"
      // gives "../b". In a rooted path with nothing left to cancel it is dropped, so "/../a" gives
      // "/a".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(e);
      }
      continue;
    }
    kept.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return Clean(joined);
}

std::string Dir(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the part passed on, so that "/a" gives "/"; without it the empty text would
  // clean to ".".
  return Clean(path.substr(0, slash + 1));
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Expected<std::string> Rel(std::string_view base, std::string_view target) {
  const std::string b = Clean(base);
  const std::string t = Clean(target);
  if (b == t) return std::string(".");
  if (IsAbs(b) != IsAbs(t)) {
    return Fail("Rel: can't make " + std::string(target) + " relative to " + std::string(base));
  }
  // A cleaned "." stands for no elements, but Elements would return it as a name and so add a
  // level to climb.
  auto be = Elements(b == "." ? std::string_view{} : std::string_view{b});
  auto te = Elements(t == "." ? std::string_view{} : std::string_view{t});
  std::size_t common = 0;
  while (common < be.size() && common < te.size() && be[common] == te[common]) ++common;
  for (std::size_t i = common; i < be.size(); ++i) {
    if (be[i] == "..") {
      return Fail("Rel: can't make " + std::string(target) + " relative to " + std::string(base));
    }
  }
  std::string out;
  // From "a/b" to "a/c/d" the shared "a" is skipped, "b" becomes "..", and the result is "../c/d".
  for (std::size_t i = common; i < be.size(); ++i) out += out.empty() ? ".." : "/..";
  for (std::size_t i = common; i < te.size(); ++i) {
    if (!out.empty()) out += '/';
    out += te[i];
  }
  return out.empty() ? std::string(".") : out;
}

}  // namespace korvel::paths
