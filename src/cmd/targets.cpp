/*
 * Splits the arguments at commas and sorts each piece into one of two lists, existing paths or
 * glob patterns, keeping the order given within each list. A piece that is neither a pattern nor
 * an existing path is warned about and kept as a pattern, so the caller still gets a result.
 */
#include "cmd/targets.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include "base/output.h"
#include "base/text.h"

namespace korvel::cmd {

std::string toSlash(std::string_view s) {
  std::string_view trimmed = text::TrimSpace(s);
  if (trimmed.size() >= 2 && trimmed.starts_with("./")) trimmed.remove_prefix(2);
  return std::string(trimmed);
}

bool hasGlobMeta(std::string_view s) {
  return s.find_first_of("*?[") != std::string_view::npos;
}

namespace {

// Every non-blank comma-separated piece of every argument, through toSlash.
std::vector<std::string> RawTargets(const std::vector<std::string>& args) {
  std::vector<std::string> raw;
  for (const std::string& arg : args) {
    for (std::string_view piece : text::Split(arg, ",")) {
      if (text::IsBlank(piece)) continue;
      raw.push_back(toSlash(piece));
    }
  }
  return raw;
}

}  // namespace

CheckTargets ResolveCheckTargets(const std::vector<std::string>& args, DebugLines debug) {
  std::vector<std::string> raw = RawTargets(args);
  // Reached with no arguments and also with blank ones such as ",". The default holds glob
  // characters, so the loop below files it as a pattern without looking at the disk.
  if (raw.empty()) raw.emplace_back("**/*");

  CheckTargets targets;
  for (std::string& target : raw) {
    struct stat st {};
    // Tested before the disk is consulted, so "notes[1].md" is a pattern even when a file of that
    // name exists.
    if (hasGlobMeta(target)) {
      targets.globPatterns.push_back(std::move(target));
    } else if (::stat(target.c_str(), &st) != 0) {
      // A literal pattern: most likely a misspelt path, which must not pass unnoticed in CI.
      out::PrintWorkflowLine(fmt::format("::warning:: target not found: {}\n", target));
      targets.globPatterns.push_back(std::move(target));
    } else {
      // stat follows symbolic links, so a link to a directory counts as a directory.
      targets.roots.push_back(pathRoot{std::move(target), S_ISDIR(st.st_mode)});
    }
  }

  if (debug == DebugLines::kOn) {
    // Views into targets.roots, valid because the list no longer changes.
    std::vector<std::string_view> rootPaths;
    for (const pathRoot& root : targets.roots) rootPaths.push_back(root.path);
    out::PrintWorkflowLine(fmt::format("::debug:: Roots: {}\n", fmt::join(rootPaths, ",")));
    out::PrintWorkflowLine(
        fmt::format("::debug:: Glob patterns: {}\n", fmt::join(targets.globPatterns, ",")));
  }
  return targets;
}

}  // namespace korvel::cmd
