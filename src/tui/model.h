#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "fsurls/changed_lines.h"
#include "fsurls/debug_log.h"
#include "fsurls/exclusions.h"
#include "fsurls/local_links.h"
#include "tui/progress_bar.h"
#include "tui/spinner.h"
#include "tui/viewport.h"
#include "web/config.h"
#include "web/result.h"
#include "web/result_cache.h"

// The state of the interactive mode and the messages that change it.
namespace korvel::tui {

using Clock = std::chrono::system_clock;

// A one-shot signal: closed exactly once, waited on with a time limit.
class CompletionSignal {
 public:
  void Close();
  bool Closed() const;
  // True when the signal was closed before `limit` passed.
  bool WaitFor(std::chrono::nanoseconds limit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool closed_ = false;
};

class ScanFeed;   // scan.h: what one scan posts to the loop
class ScanTasks;  // scan.h: the scan threads, joined when the last model copy goes

struct model {
  std::string rootPath;
  web::Config cfg;
  std::string jsonOut;
  std::string mdOut;
  std::string repoBlobBase;       // where the report's file links point; "" for none
  fsurls::DebugLog discoveryLog;  // the debug lines of every scan's discovery
  std::vector<std::string> globs;
  fsurls::Exclusions exclusions;            // left out of every scan
  std::shared_ptr<web::ResultCache> cache;  // answers and records the checks; null without one
  // Only the URLs on these lines are checked; null for every URL.
  std::shared_ptr<const fsurls::ChangedLines> changed;
  std::optional<fsurls::LocalLinks> local;  // asked for: the local links are checked too
  bool watchMode = false;
  std::shared_ptr<Channel<web::Result>> results;
  std::shared_ptr<Channel<web::Stats>> stats;
  Clock::time_point started{};
  Clock::time_point finishedAt{};  // the epoch while the check run is in progress
  bool done = false;
  Spinner spin;
  ProgressBar prog;
  Viewport vp;
  std::vector<std::string> lines;
  std::int64_t total = 0;
  std::int64_t ok = 0;
  std::int64_t fail = 0;
  std::int64_t pending = 0;
  std::int64_t processed = 0;
  std::int64_t lastProcessed = 0;
  double rps = 0;
  double peakRPS = 0;
  double lowRPS = 0;
  std::int64_t filesScanned = 0;
  std::vector<web::Result> allResults;
  std::string jsonPath;
  std::string mdPath;
  bool showFail = false;
  std::stop_token scanCtx;
  std::optional<std::stop_source> scanCancel;
  std::shared_ptr<CompletionSignal> scanComplete;

  // The generation of the current scan: every message of a scan carries the generation it
  // serves, and those of a superseded scan are dropped.
  std::uint64_t scanGen = 0;
  // What the current scan posts; read by waitForEvent.
  std::shared_ptr<ScanFeed> feed;
  std::shared_ptr<ScanTasks> tasks;
  // Stops the watcher armed last when the next one is armed.
  std::optional<std::stop_source> watchStop;
};

// The mark of the pass rule: passed when OK and no error value.
bool Passed(const web::Result& r);
std::string statusEmoji(const web::Result& r);

// Messages of the interactive mode.
struct tickMsg {
  Clock::time_point t;
};
struct linkResultMsg {
  std::uint64_t gen = 0;
  web::Result res;
};
struct statsMsg {
  std::uint64_t gen = 0;
  web::Stats s;
};
struct crawlDoneMsg {
  std::uint64_t gen = 0;
};
// Log lines of the scan task, in the order it produced them, and the files it counted.
struct scanLogMsg {
  std::uint64_t gen = 0;
  std::vector<std::string> lines;
  std::int64_t files = 0;
};
struct fileChangedMsg {
  std::string path;
};
struct watchErrorMsg {
  Error err;
};

}  // namespace korvel::tui
