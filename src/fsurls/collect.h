#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url_map.h"
#include "fsurls/debug_log.h"
#include "fsurls/gitignore.h"
#include "fsurls/korvelignore.h"
#include "fsurls/local_links.h"

// Walking a root and collecting every URL with its source references ("path|line|col").
namespace korvel::fsurls {

// Called on the caller's thread, in walk order, with a file's reference path.
using OnFile = std::function<void(const std::string& rel)>;

// References are relative to the cleaned root. gitIgnore and ignoreConfig may be null.
// gitIgnore holds the ignore files of a base directory: they count when the root lies below
// it, together with every .gitignore from there down; otherwise, or without it, those of the
// root itself and below are read. An ignoreConfig with a path matcher is used as it is; otherwise
// the root's own ignore file is loaded (unless it is the very file ignoreConfig came from, which is
// not read again). The walk and the loaders write their debug lines to debug. With local, the
// local links of the collected Markdown and HTML files are checked too, their outcomes left in
// it. Never fails.
Expected<UrlMap> CollectURLsWithIgnoreConfig(std::string_view rootPath,
                                             const std::vector<std::string>& globs,
                                             bool respectGitignore, const GitIgnore* gitIgnore,
                                             const IgnoreConfig* ignoreConfig,
                                             const DebugLog& debug, LocalLinks* local = nullptr);

// References are relative to the working directory; onFile may be empty.
Expected<UrlMap> CollectURLsProgressWithIgnoreConfig(
    std::string_view rootPath, const std::vector<std::string>& globs, bool respectGitignore,
    const OnFile& onFile, const GitIgnore* gitIgnore, const IgnoreConfig* ignoreConfig,
    const DebugLog& debug, LocalLinks* local = nullptr);

// Loads both sets of ignore rules from the root itself.
Expected<UrlMap> CollectURLsProgress(std::string_view rootPath,
                                     const std::vector<std::string>& globs, bool respectGitignore,
                                     const OnFile& onFile, const DebugLog& debug,
                                     LocalLinks* local = nullptr);

}  // namespace korvel::fsurls
