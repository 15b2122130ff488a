#include "tui/update.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "base/paths.h"
#include "base/shown_url.h"
#include "base/text.h"
#include "tui/files.h"
#include "tui/scan.h"
#include "tui/view.h"
#include "tui/watch.h"

namespace korvel::tui {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kResultsCapacity = 256;
constexpr std::size_t kStatsCapacity = 64;
constexpr auto kCancelWait = 2s;

void NewQueues(model& m) {
  m.results = std::make_shared<Channel<web::Result>>(kResultsCapacity);
  m.stats = std::make_shared<Channel<web::Stats>>(kStatsCapacity);
}

// Log lines show file names, URLs and error texts from outside: a control character in one
// could break the line or send an escape sequence to the terminal.
void AppendLog(model& m, std::string_view line) {
  m.lines.push_back(text::ReplaceControls(line));
}

// Cancels the current scan, waits a little for it, clears the run and starts the next scan;
// `line` is the one line the new log starts with.
Cmd Rescan(model& m, std::string_view line) {
  AppendLog(m, line);
  refreshViewport(m);
  if (m.scanCancel) {
    m.scanCancel->request_stop();
    if (m.scanComplete) m.scanComplete->WaitFor(kCancelWait);
  }
  m.total = m.ok = m.fail = m.processed = m.lastProcessed = m.filesScanned = 0;
  m.allResults.clear();
  m.started = Clock::now();
  m.finishedAt = {};
  m.done = false;
  NewQueues(m);
  m.lines.erase(m.lines.begin(), m.lines.end() - 1);  // the log starts over with that line
  m.vp.SetContent("");
  m.vp.GotoTop();
  startScan(m);
  return waitForEvent(m);
}

Cmd OnKey(model& m, const KeyMsg& key) {
  if (key.key == "f") {
    m.showFail = !m.showFail;
    refreshViewport(m);
    return {};
  }
  if (key.key == "q" || key.key == "ctrl+c") {
    if (m.scanCancel) m.scanCancel->request_stop();
    return Quit();
  }
  if (key.key == "r" && m.done) return Rescan(m, "🔄 Manual rescan triggered");
  return {};
}

Cmd OnFileChanged(model& m, const fileChangedMsg& msg) {
  const std::string line = paths::Base(msg.path) == ".korvelignore"
                               ? fmt::format("⚙️  .korvelignore changed: {}", msg.path)
                               : fmt::format("🔄 File changed: {}", msg.path);
  return Rescan(m, line);
}

Cmd OnCrawlDone(model& m) {
  m.done = true;
  m.finishedAt = Clock::now();
  m.results.reset();
  m.feed.reset();
  writeJSON(m);
  writeMarkdown(m);
  if (m.watchMode) return startWatcher(m);
  return Quit();
}

Cmd OnResult(model& m, const web::Result& r) {
  AppendLog(m, fmt::format("{} {:3} {}", statusEmoji(r), r.Status, ShownURL(r.URL)));
  ++m.total;
  if (Passed(r)) {
    ++m.ok;
  } else {
    ++m.fail;
  }
  m.allResults.push_back(r);
  refreshViewport(m);
  return waitForEvent(m);
}

Cmd OnScanLog(model& m, const scanLogMsg& msg) {
  for (const std::string& line : msg.lines) AppendLog(m, line);
  m.filesScanned += msg.files;
  refreshViewport(m);
  return waitForEvent(m);
}

Cmd OnTick(model& m) {
  const std::int64_t delta = m.processed - m.lastProcessed;
  m.lastProcessed = m.processed;
  m.rps = static_cast<double>(delta);
  if (m.rps > m.peakRPS) m.peakRPS = m.rps;
  if (m.lowRPS < 0 || m.lowRPS > m.rps) m.lowRPS = m.rps;
  return tickCmd();
}

// The live layout has seven rows besides the log view: the two inset rows, the header, the
// status line, the bar, the blank line and the key help.
constexpr int kLiveLayoutRows = 7;

Cmd OnWindowSize(model& m, const WindowSizeMsg& size) {
  const int height = std::max(size.height - kLiveLayoutRows, 3);
  if (m.vp.Width() == 0) {
    m.vp = Viewport(size.width, height);
  } else {
    m.vp.SetWidth(size.width);
    m.vp.SetHeight(height);
  }
  m.prog.SetWidth(std::max(size.width - 4, 10));
  refreshViewport(m);
  return {};
}

// Whether a message of the scan with generation `gen` still concerns the model.
bool Current(const model& m, std::uint64_t gen) {
  return gen == m.scanGen && !m.done;
}

}  // namespace

Cmd tickCmd() {
  return Tick(1000000000ns, [](Clock::time_point t) -> Msg { return tickMsg{t}; });
}

Cmd Init(model& m) {
  Style pink;
  pink.fg256 = 205;
  m.spin = Spinner::Dots(pink);
  m.prog = ProgressBar::DefaultGradient();
  m.started = Clock::now();
  m.lowRPS = -1;
  m.scanComplete = std::make_shared<CompletionSignal>();
  NewQueues(m);
  startScan(m);
  std::vector<Cmd> cmds{m.spin.NextTick(), waitForEvent(m), tickCmd()};
  if (m.watchMode) cmds.push_back(startWatcher(m));
  return Batch(std::move(cmds));
}

Cmd Update(model& m, const Msg& msg) {
  if (const auto* key = std::any_cast<KeyMsg>(&msg)) return OnKey(m, *key);
  if (const auto* changed = std::any_cast<fileChangedMsg>(&msg)) return OnFileChanged(m, *changed);
  if (const auto* err = std::any_cast<watchErrorMsg>(&msg)) {
    AppendLog(m, fmt::format("❌ Watch error: {}", err->err.message));
    refreshViewport(m);
    return {};
  }
  if (const auto* crawled = std::any_cast<crawlDoneMsg>(&msg)) {
    return Current(m, crawled->gen) ? OnCrawlDone(m) : Cmd{};
  }
  if (const auto* result = std::any_cast<linkResultMsg>(&msg)) {
    return Current(m, result->gen) ? OnResult(m, result->res) : Cmd{};
  }
  if (const auto* log = std::any_cast<scanLogMsg>(&msg)) {
    return Current(m, log->gen) ? OnScanLog(m, *log) : Cmd{};
  }
  if (const auto* snapshot = std::any_cast<statsMsg>(&msg)) {
    if (!Current(m, snapshot->gen)) return {};
    m.pending = snapshot->s.Pending;
    m.processed = snapshot->s.Processed;
    return waitForEvent(m);
  }
  if (std::any_cast<tickMsg>(&msg)) return OnTick(m);
  if (const auto* size = std::any_cast<WindowSizeMsg>(&msg)) return OnWindowSize(m, *size);
  // The spinner's ticks, and every message nobody else wants.
  return m.spin.Update(msg);
}

}  // namespace korvel::tui
