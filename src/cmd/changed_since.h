#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fsurls/changed_lines.h"

// --changed-since: the lines that `git diff` from a commit to the working tree adds or
// changes, and the files that git does not track yet, from git run as a child process with an
// argument list.
namespace korvel::cmd {

// The work tree that holds the working directory, and the commit the flag's text names.
struct DiffBase {
  std::string top;
  std::string commit;
};

// Why the flag cannot be used: `usage` when its text names no commit (a usage error), else the
// tree is no git work tree or git fails.
struct DiffBaseError {
  Error error;
  bool usage = false;
};

std::expected<DiffBase, DiffBaseError> ResolveDiffBase(std::string_view ref);

// The changed lines from the base to the working tree, new untracked files whole.
Expected<fsurls::ChangedLines> ChangedLinesSince(const DiffBase& base);

// Both steps, for an action: the base is checked again, the command line having been checked.
Expected<fsurls::ChangedLines> ChangedLinesSince(std::string_view ref);

}  // namespace korvel::cmd
