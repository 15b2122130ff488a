#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "web/config.h"
#include "web/proxy.h"
#include "web/result.h"
#include "web/trust.h"

namespace korvel::cmd {

// Whether the commands print their "::debug::" lines.
enum class DebugLines : bool { kOff, kOn };

// What one run was asked to do: the values the command-line flags write, and the environment
// variables as they were when the run started. `Execute` owns the one value and hands it down.
// A flag of the same name on `check` and `run` writes the same field.
struct Settings {
  bool debugLogs = false;
  bool runnerDebug = false;     // ACTIONS_STEP_DEBUG is "true" in any case, or RUNNER_DEBUG is "1"
  bool discoveryDebug = false;  // KORVEL_DEBUG is "1", or the runner's debug variables
  bool showVersion = false;
  std::int64_t maxConcurrency = 16;
  bool http2 = false;
  std::string jsonOut;
  std::string mdOut;
  std::string repoBlobBase;
  std::string repoBlobBaseEnv;  // KORVEL_REPO_BLOB_BASE_URL; "" when unset
  std::int64_t timeoutSeconds = 10;
  bool failOnFailures = true;
  bool respectGitignore = true;
  bool annotate = false;
  bool failIfEmpty = false;
  bool watchMode = false;
  std::string accept;  // the statuses that pass; "" for the default rule
  bool acceptTimeouts = true;
  std::vector<std::string> exclude;      // URL expressions
  std::vector<std::string> excludePath;  // path patterns
  std::vector<std::string> headers;      // [HOST=]NAME:VALUE
  std::int64_t retries = 0;
  std::string cache;  // the result cache file; "" for none
  std::string cacheMaxAge = "24h";
  std::string changedSince;     // the commit whose diff chooses the URLs; "" for every URL
  bool local = false;           // relative links in Markdown and HTML files are checked in the tree
  std::string rootDir;          // what "/" means to a local link; empty: such links are not checked
  bool checkFragments = false;  // a URL's fragment must name an id or name in its HTML page
  web::ProxyConfig proxy;       // from the standard proxy variables
  web::TrustConfig trust;       // from the CA bundle variables
};

// One environment variable's value, "" when it is unset.
using Environment = std::function<std::string(const char* name)>;

// The process's environment, read afresh at every call: the one place the program reads it,
// apart from the terminal's own description (TERM, COLORTERM) where the terminal is prepared
// and the runner's job variables (GITHUB_*) where a report is published.
std::string ProcessEnvironment(const char* name);

// A run's settings before the flags write theirs: the debug, blob base, proxy and CA bundle
// variables read once through `env`, every other field at its default.
Settings SettingsFromEnvironment(const Environment& env);

// The blob base of the check's report: --repo-blob-base when it is not blank (used untrimmed),
// else KORVEL_REPO_BLOB_BASE_URL.
std::string RepoBlobBase(const Settings& settings);

// --debug, or the runner's debug variables.
DebugLines shouldDebug(const Settings& settings);

// The check engine's settings: the concurrency, whether HTTP/2 is offered, the request time-out
// (zero or less is no limit; a count of seconds too large for nanoseconds saturates instead of
// wrapping around), the proxy and the trust choices.
web::Config EngineConfig(const Settings& settings);

// A usage error when two of --json-out, --md-out and --cache name one file (by its path, links
// resolved as far as they exist, or as one file under two names): one would replace the other.
Status DistinctOutputFiles(const Settings& settings);

}  // namespace korvel::cmd
