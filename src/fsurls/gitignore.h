#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fsurls/debug_log.h"
#include "fsurls/ignore_matcher.h"

namespace korvel::fsurls {

// The rules of <root>/.gitignore followed by <root>/.git/info/exclude, or none when neither
// file can be read (and always none without a .gitignore). A file over 100 MiB counts as
// unreadable, as it does for git.
std::optional<IgnoreMatcher> LoadGitIgnore(std::string_view root, const DebugLog& debug);

}  // namespace korvel::fsurls
