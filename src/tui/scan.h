#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "base/url_map.h"
#include "fsurls/debug_log.h"
#include "fsurls/local_links.h"
#include "tui/model.h"
#include "tui/program.h"

// The scan driver: a scan task per scan, and the wait that turns what it posts into messages.
namespace korvel::tui {

// The scan task's log lines and file count since the loop last took them.
struct ScanLog {
  std::vector<std::string> lines;
  std::int64_t files = 0;
};

// What one scan posts to the loop, in order: log wake-ups, results and snapshots. Log lines
// gather in a buffer so that a burst of files costs one message; a wake-up is queued whenever
// the buffer turns non-empty. Closed when the scan task ends.
class ScanFeed {
 public:
  struct LogWake {};
  using Event = std::variant<LogWake, web::Result, web::Stats>;

  ScanFeed() : events_(256) {}

  // Appends one line and adds `files` to the count.
  void Log(std::string line, std::int64_t files, std::stop_token stop);
  ScanLog TakeLog();

  Channel<Event>& Events() { return events_; }

 private:
  std::mutex mu_;
  ScanLog log_;
  Channel<Event> events_;
};

// Owns every scan thread; finished ones are joined at the next start, the rest when the
// last model copy is dropped (after their scans were cancelled).
class ScanTasks {
 public:
  ScanTasks() = default;
  ScanTasks(const ScanTasks&) = delete;
  ScanTasks& operator=(const ScanTasks&) = delete;
  ~ScanTasks() = default;  // each jthread joins its scan

  void Start(std::shared_ptr<CompletionSignal> done, std::function<void()> task);

 private:
  std::vector<std::pair<std::jthread, std::shared_ptr<CompletionSignal>>> threads_;
};

// The collection step of a scan: the collector loads the ignore rules from the root itself and
// writes its debug lines to `debug`. With local, the outcomes of the local links are left in it.
Expected<UrlMap> fsCollectProgress(const std::string& root, const std::vector<std::string>& globs,
                                   const std::function<void(const std::string&)>& onFile,
                                   const fsurls::DebugLog& debug,
                                   fsurls::LocalLinks* local = nullptr);

// Cancels the previous scan and starts a new scan task on the model's current queues.
void startScan(model& m);

// A command that yields one message from the current scan's feed.
Cmd waitForEvent(const model& m);

}  // namespace korvel::tui
