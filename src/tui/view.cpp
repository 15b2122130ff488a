/*
 * Turns the model into the styled text that fills the screen. View picks a layout by m.done and
 * only reads the model. refreshViewport does write: it puts the filtered tail of the log into
 * m.vp, which the live layout draws, so a change to the log or the filter shows only after it has
 * run again.
 */
#include "tui/view.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "report/duration.h"

namespace korvel::tui {
namespace {

constexpr std::string_view kFailMark = "❌";

// The filter looks at the text itself, so a watch error line, which also starts with the mark,
// stays visible while rescan notices disappear.
bool Shown(const model& m, const std::string& line) {
  return !m.showFail || line.starts_with(kFailMark);
}

// Text splits at line feeds, so a root or path holding one cannot break a span.
StyledText Header(const model& m) {
  const std::string text = m.watchMode ? fmt::format(" Scanning {} (WATCH MODE) ", m.rootPath)
                                       : fmt::format(" Scanning {} ", m.rootPath);
  return Text(text, Bold());
}

StyledText LiveLayout(const model& m) {
  StyledLine status{m.spin.View()};
  status.push_back(Span{
      fmt::format("  total:{}  ok:{}  fail:{}  pending:{} processed:{}  rps:{:.1f}/s  files:{}",
                  m.total, m.ok, m.fail, m.pending, m.processed, m.rps, m.filesScanned),
      {}});
  // The share is of the work known so far: 30 processed and 10 pending draw 0.75, and newly found
  // work can move the bar back.
  const std::int64_t all = m.processed + m.pending;
  const double fraction =
      all < 1 ? 0.0 : static_cast<double>(m.processed) / static_cast<double>(all);
  // Besides the log view these blocks take five rows and Inset adds two; kLiveLayoutRows in
  // update.cpp must change with them.
  return JoinVertical({Header(m), StyledText{{status}}, StyledText{{m.prog.ViewAs(fraction)}},
                       Text(""), m.vp.View(),
                       Text("Controls: [q] quit  [f] toggle fails", Faint())});
}

StyledText SummaryLayout(const model& m) {
  const Clock::time_point end = m.finishedAt == Clock::time_point{} ? Clock::now() : m.finishedAt;
  const auto elapsed = end - m.started;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double avg = seconds > 0 ? static_cast<double>(m.processed) / seconds : 0;
  std::vector<std::string> lines{
      fmt::format("Duration: {}", report::FormatDuration(elapsed)),
      fmt::format("Processed: {}  OK:{}  Fail:{}", m.processed, m.ok, m.fail),
      fmt::format("Rates: avg {:.1f}/s  peak {:.1f}/s  low {:.1f}/s", avg, m.peakRPS, m.lowRPS),
      fmt::format("Files scanned: {}", m.filesScanned),
  };
  if (!m.jsonPath.empty()) lines.push_back(fmt::format("JSON: {}", m.jsonPath));
  if (!m.mdPath.empty()) lines.push_back(fmt::format("Markdown: {}", m.mdPath));
  std::vector<StyledText> blocks{Header(m)};
  for (const std::string& line : lines) blocks.push_back(Text(line));
  blocks.push_back(Text("Controls: [q] quit  [f] toggle fails  [r] rescan", Faint()));
  return JoinVertical(blocks);
}

}  // namespace

void refreshViewport(model& m) {
  // The view always shows the newest lines, so only the lines that can reach its window are
  // joined: the cost of a refresh does not grow with the log.
  const std::size_t window = static_cast<std::size_t>(std::max(m.vp.Height(), 1));
  std::vector<const std::string*> tail;
  for (auto it = m.lines.rbegin(); it != m.lines.rend() && tail.size() < window; ++it) {
    // Hidden lines do not count toward the window: at height 3 the newest three shown lines are
    // taken, newest first, and the loop below restores their order.
    if (Shown(m, *it)) tail.push_back(&*it);
  }
  std::string content;
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
    if (it != tail.rbegin()) content += '\n';
    content += **it;
  }
  m.vp.SetContent(std::move(content));
  m.vp.GotoBottom();
}

StyledText View(const model& m) {
  return Inset(m.done ? SummaryLayout(m) : LiveLayout(m));
}

}  // namespace korvel::tui
