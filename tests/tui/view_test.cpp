/*
 * Checks what is drawn for a model: the live screen during a scan, the summary once done is set,
 * and the choice of log lines made by refreshViewport. The models are filled in by hand, without
 * Init, so the figures are fixed and no scan runs. View draws the log from m.vp and not from
 * m.lines, so a test that sets lines or showFail itself must call refreshViewport before it looks
 * at the screen. Most comparisons use plain text; one test looks at the styles.
 */
#include "tui/view.h"

#include <gtest/gtest.h>

#include "tui/update.h"

namespace korvel::tui {
namespace {

using namespace std::chrono_literals;

std::string Plain(const StyledLine& line) {
  std::string out;
  for (const Span& s : line) out += s.text;
  return out;
}

// The screen text of `inner` after the one-cell inset.
std::string Screen(const std::string& inner) {
  return Inset(Text(inner)).Plain();
}

model LiveModel() {
  model m;
  m.rootPath = "docs";
  Style pink;
  pink.fg256 = 205;
  m.spin = Spinner::Dots(pink);
  m.prog = ProgressBar::DefaultGradient();
  m.total = 3;
  m.ok = 1;
  m.fail = 2;
  // Together with processed this fixes the bar at 6 / (4 + 6) = 0.6, the value the layout tests
  // expect.
  m.pending = 4;
  m.processed = 6;
  m.rps = 2.5;
  m.filesScanned = 9;
  return m;
}

TEST(View, LiveLayout) {
  model m = LiveModel();
  const std::string status =
      m.spin.View().text + "  total:3  ok:1  fail:2  pending:4 processed:6  rps:2.5/s  files:9";
  // Before the first window size the log view is empty.
  EXPECT_EQ(View(m).Plain(),
            Screen(" Scanning docs \n" + status + "\n" + Plain(m.prog.ViewAs(0.6)) +
                   "\n\n\nControls: [q] quit  [f] toggle fails"));

  // A window of 7 rows leaves a log view of 3 (never fewer) showing the newest lines.
  Update(m, WindowSizeMsg{60, 7});
  // Four lines for three rows: the oldest, a.md, scrolls out at the top.
  m.lines = {"📄 a.md", "📄 b.md", "📄 c.md", "✅ 200 https://a.test/"};
  refreshViewport(m);
  m.watchMode = true;
  EXPECT_EQ(View(m).Plain(),
            Screen(" Scanning docs (WATCH MODE) \n" + status + "\n" + Plain(m.prog.ViewAs(0.6)) +
                   "\n\n📄 b.md\n📄 c.md\n✅ 200 https://a.test/\n"
                   "Controls: [q] quit  [f] toggle fails"));
}

TEST(View, LiveLayoutFitsTheWindowWithItsKeyHelp) {
  // 10 is the smallest height that can fit: 7 rows go to the rest of the screen and the log keeps
  // at least 3.
  for (const std::size_t height : {10u, 12u, 24u, 40u}) {
    model m = LiveModel();
    Update(m, WindowSizeMsg{80, static_cast<int>(height)});
    // More lines than the tallest view has rows (40 - 7 = 33), so the log is full and its bottom
    // row must be f99.
    for (int i = 0; i < 100; ++i) m.lines.push_back("📄 f" + std::to_string(i) + ".md");
    refreshViewport(m);
    const StyledText screen = View(m);
    ASSERT_EQ(screen.lines.size(), height);
    // Row 0 is the blank row of the inset. One of the leading spaces here is the inset's and the
    // other is the title's own padding.
    EXPECT_EQ(Plain(screen.lines[1]), "  Scanning docs  ") << height;
    EXPECT_EQ(Plain(screen.lines[height - 2]), " Controls: [q] quit  [f] toggle fails ") << height;
    EXPECT_EQ(Plain(screen.lines[height - 3]), " 📄 f99.md ") << height;
  }
}

TEST(View, ProgressStandsAtZeroWithoutSnapshots) {
  model m = LiveModel();
  // Nothing pending and nothing processed makes the fraction 0 / 0, which has to be drawn as an
  // empty bar.
  m.pending = m.processed = 0;
  const std::string status =
      m.spin.View().text + "  total:3  ok:1  fail:2  pending:0 processed:0  rps:2.5/s  files:9";
  EXPECT_EQ(View(m).Plain(), Screen(" Scanning docs \n" + status + "\n" + Plain(m.prog.ViewAs(0)) +
                                    "\n\n\nControls: [q] quit  [f] toggle fails"));
}

TEST(View, Styles) {
  model m = LiveModel();
  const StyledText text = View(m);
  // The pointer refers into text, which lives to the end of the test. It is null when no span
  // holds the needle, so each use is preceded by an assertion.
  auto spanWith = [&](std::string_view needle) -> const Span* {
    for (const auto& line : text.lines) {
      for (const Span& s : line) {
        if (s.text.find(needle) != std::string::npos) return &s;
      }
    }
    return nullptr;
  };
  ASSERT_TRUE(spanWith("Scanning docs"));
  EXPECT_TRUE(spanWith("Scanning docs")->style.bold);
  ASSERT_TRUE(spanWith("Controls:"));
  EXPECT_TRUE(spanWith("Controls:")->style.faint);
  ASSERT_TRUE(spanWith(m.spin.View().text));
  EXPECT_EQ(spanWith(m.spin.View().text)->style.fg256, 205);
}

TEST(View, SummaryLayout) {
  model m = LiveModel();
  m.done = true;
  m.started = Clock::time_point{} + 1000h;
  // This is 62.3456 s, shown as 1m2.345s: the duration is cut to milliseconds, as rounding would
  // give 2.346. The average is 6 / 62.3456 = 0.096, shown as 0.1.
  m.finishedAt = m.started + 62345600us;
  m.peakRPS = 3;
  // The mark for "no tick yet" is printed as it stands, as low -1.0/s.
  m.lowRPS = -1;
  const std::string stats =
      "Duration: 1m2.345s\nProcessed: 6  OK:1  Fail:2\n"
      "Rates: avg 0.1/s  peak 3.0/s  low -1.0/s\nFiles scanned: 9\n";
  const std::string controls = "Controls: [q] quit  [f] toggle fails  [r] rescan";
  EXPECT_EQ(View(m).Plain(), Screen(" Scanning docs \n" + stats + controls));

  m.jsonPath = "docs.json";
  m.mdPath = "docs.md";
  m.watchMode = true;
  m.lowRPS = 0;
  // Under a second the duration is given in milliseconds, and the average is 6 / 0.85 = 7.06,
  // shown as 7.1.
  m.finishedAt = m.started + 850ms;
  EXPECT_EQ(View(m).Plain(),
            Screen(" Scanning docs (WATCH MODE) \nDuration: 850ms\nProcessed: 6  OK:1  Fail:2\n"
                   "Rates: avg 7.1/s  peak 3.0/s  low 0.0/s\nFiles scanned: 9\n"
                   "JSON: docs.json\nMarkdown: docs.md\n" +
                   controls));

  // Each path has its own line, so clearing one must not hide the other.
  m.jsonPath.clear();
  EXPECT_EQ(View(m).Plain().find("JSON:"), std::string::npos);
  EXPECT_NE(View(m).Plain().find("Markdown: docs.md"), std::string::npos);
}

TEST(RefreshViewport, ShowsTheNewestLinesFailuresOnlyOnRequest) {
  model m;
  m.vp = Viewport(80, 3);
  m.lines = {"🔍 Scanning files...",
             "📄 a.md",
             "✅ 200 https://a.test/",
             "❌ 404 https://b.test/",
             "🔄 File changed: a.md",
             "❌ Watch error: boom",
             "\xE2\x9D",  // shorter than the mark
             "⚙️  .korvelignore changed: .korvelignore"};
  refreshViewport(m);
  // The expected text goes through a viewport of the same size, so any padding matches. Of the
  // eight lines the last three remain.
  Viewport newest(80, 3);
  newest.SetContent(
      "❌ Watch error: boom\n\xE2\x9D\n⚙️  .korvelignore changed: .korvelignore");
  EXPECT_EQ(m.vp.View().Plain(), newest.View().Plain());

  m.showFail = true;
  refreshViewport(m);
  Viewport want(80, 3);
  // Failures are picked by the leading cross, so a watch error counts as one too. The two-byte
  // line holds the first two of the mark's three bytes and must not match.
  want.SetContent("❌ 404 https://b.test/\n❌ Watch error: boom");
  EXPECT_EQ(m.vp.View().Plain(), want.View().Plain());
}

}  // namespace
}  // namespace korvel::tui
