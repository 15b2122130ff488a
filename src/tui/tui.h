#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "fsurls/changed_lines.h"
#include "fsurls/exclusions.h"
#include "fsurls/local_links.h"
#include "web/config.h"
#include "web/result.h"
#include "web/result_cache.h"

namespace korvel::tui {

// The interactive mode: scans, checks and shows the root until the user quits (or, outside
// watch mode, until the first check run has ended and its files are written). Fails when the
// terminal cannot be used. With local, the local links are checked too, each scan.
Status Run(const std::string& rootPath, const std::vector<std::string>& globs,
           const std::string& jsonOut, const std::string& mdOut, const web::Config& cfg,
           const fsurls::Exclusions& exclusions, std::shared_ptr<web::ResultCache> cache,
           std::shared_ptr<const fsurls::ChangedLines> changed, bool watchMode,
           const std::optional<fsurls::LocalLinks>& local);

}  // namespace korvel::tui
