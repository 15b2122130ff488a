#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "fsurls/debug_log.h"
#include "tui/model.h"
#include "tui/program.h"

// Watch mode: a command that reports the first relevant write under the root.
namespace korvel::tui {

// What one watcher looks at, fixed when it is armed.
struct WatchSpec {
  std::string rootPath;
  std::vector<std::string> globs;
  // Resolved paths of the files the interactive mode writes itself; writing them is no change.
  std::vector<std::string> ownFiles;
  fsurls::DebugLog discoveryLog;  // where finding the ignore file tells what it found
};

class Notifier;

// A notifier on every directory under the root (links not followed) and on the ignore file's
// directory.
class ArmedWatch {
 public:
  static Expected<ArmedWatch> Arm(WatchSpec spec);
  ArmedWatch(ArmedWatch&&) noexcept;
  ArmedWatch& operator=(ArmedWatch&&) noexcept;
  ~ArmedWatch();

  // Waits for the first write to ".korvelignore" or to a file the patterns select (other
  // than the mode's own result files): yields fileChangedMsg, watchErrorMsg on a notifier
  // failure, or nothing once stopped.
  Msg Wait(std::stop_token stop);

 private:
  ArmedWatch(WatchSpec spec, std::unique_ptr<Notifier> n);
  WatchSpec spec_;
  std::unique_ptr<Notifier> notifier_;
};

// Arms a watch and waits on it; a failure to arm yields watchErrorMsg.
Msg WatchOnce(const WatchSpec& spec, std::stop_token stop);

// What a watcher armed now looks at: the model's root and patterns, and its result files.
WatchSpec WatchSpecOf(const model& m);

// The watcher command for the model's root, patterns and result files. It replaces the
// watcher armed before, which then ends without a message: one change starts one scan, and
// manual rescans cannot pile up watchers.
Cmd startWatcher(model& m);

}  // namespace korvel::tui
