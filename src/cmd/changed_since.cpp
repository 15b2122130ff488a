#include "cmd/changed_since.h"

#include <fmt/format.h>

#include <vector>

#include "base/process.h"

namespace korvel::cmd {
namespace {

// The output of git with these arguments in `dir`, or the error naming what failed.
Expected<std::string> Git(std::vector<std::string> args, const std::string& dir,
                          std::string_view what) {
  args.insert(args.begin(), {"git", "--no-pager"});
  Expected<ProcessOutput> run = RunProcess(args, dir);
  if (!run) return std::unexpected(run.error());
  if (run->exitCode != 0) return Fail(fmt::format("git could not {}", what));
  return std::move(run->out);
}

std::string FirstLine(const std::string& out) {
  return out.substr(0, out.find('\n'));
}

}  // namespace

std::expected<DiffBase, DiffBaseError> ResolveDiffBase(std::string_view ref) {
  const auto notACommit = [&] {
    return std::unexpected(DiffBaseError{
        Error{
            fmt::format("invalid argument \"{}\" for \"--changed-since\" flag: not a commit", ref)},
        true});
  };
  // A text beginning with "-" would be an option to git.
  if (ref.empty() || ref.starts_with('-')) return notACommit();
  Expected<std::string> top = Git({"rev-parse", "--show-toplevel"}, ".", "find the work tree");
  if (!top || FirstLine(*top).empty()) {
    return std::unexpected(
        DiffBaseError{Error{"--changed-since: the working directory is not in a git work tree"}});
  }
  Expected<std::string> commit = Git(
      {"rev-parse", "--verify", "--quiet", "--end-of-options", fmt::format("{}^{{commit}}", ref)},
      ".", "resolve the commit");
  if (!commit || FirstLine(*commit).empty()) return notACommit();
  return DiffBase{FirstLine(*top), FirstLine(*commit)};
}

Expected<fsurls::ChangedLines> ChangedLinesSince(const DiffBase& base) {
  // Every choice that configuration could change is given: no colour, no external or
  // converting diff drivers, no context lines, paths relative to the top with the usual
  // prefixes, quoted the usual way.
  Expected<std::string> diff =
      Git({"-c", "core.quotePath=true", "diff", "--no-color", "--no-ext-diff", "--no-textconv",
           "--unified=0", "--no-relative", "--src-prefix=a/", "--dst-prefix=b/", "--find-renames",
           base.commit, "--"},
          base.top, "diff the working tree");
  if (!diff) return std::unexpected(diff.error());
  fsurls::ChangedLines changed(base.top);
  if (Status read = changed.AddDiff(*diff); !read) {
    return Fail(fmt::format("reading git diff: {}", read.error().message));
  }
  Expected<std::string> untracked = Git({"ls-files", "--others", "--exclude-standard", "-z"},
                                        base.top, "list the untracked files");
  if (!untracked) return std::unexpected(untracked.error());
  for (std::string_view rest = *untracked; !rest.empty();) {
    const std::size_t end = rest.find('\0');
    if (end != 0) changed.AddFile(std::string(rest.substr(0, end)));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return changed;
}

Expected<fsurls::ChangedLines> ChangedLinesSince(std::string_view ref) {
  std::expected<DiffBase, DiffBaseError> base = ResolveDiffBase(ref);
  if (!base) return std::unexpected(base.error().error);
  return ChangedLinesSince(*base);
}

}  // namespace korvel::cmd
