#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "fsurls/changed_lines.h"
#include "fsurls/debug_log.h"
#include "fsurls/exclusions.h"
#include "fsurls/local_links.h"
#include "web/config.h"
#include "web/result.h"
#include "web/result_cache.h"

namespace korvel::tui {

// What the interactive mode is asked to do; the `run` command builds it from its settings.
struct RunOptions {
  std::string rootPath;
  std::vector<std::string> globs;  // the files under the root that are scanned
  std::string jsonOut;             // "" for a name made from the root
  std::string mdOut;               // "" for a name made from the root
  std::string repoBlobBase;        // where the report's file links point; "" for none
  fsurls::DebugLog discoveryLog;   // the debug lines of every scan's discovery
  web::Config cfg;
  fsurls::Exclusions exclusions;            // left out of every scan
  std::shared_ptr<web::ResultCache> cache;  // answers and records the checks; null without one
  // Only the URLs on these lines are checked; null for every URL.
  std::shared_ptr<const fsurls::ChangedLines> changed;
  bool watchMode = false;
  std::optional<fsurls::LocalLinks> local;  // asked for: the local links are checked too
};

// The interactive mode: scans, checks and shows the root until the user quits (or, outside
// watch mode, until the first check run has ended and its files are written). Fails when the
// terminal cannot be used. With local, the local links are checked too, each scan.
Status Run(RunOptions options);

}  // namespace korvel::tui
