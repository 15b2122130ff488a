#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "tui/fake_terminal.h"
#include "tui/program.h"
#include "tui/progress_bar.h"
#include "tui/spinner.h"
#include "tui/styled_text.h"
#include "tui/viewport.h"

// 100,000 messages sent to the loop as fast as one thread can send them, while a key is
// pressed every 5 ms. Reported: messages per second through Update, frames drawn, frames per
// second of the run (one per 16 ms at most, plus the first), and the slowest answer to a key.
namespace {

using Clock = std::chrono::steady_clock;
using korvel::tui::Cmd;
using korvel::tui::KeyMsg;
using korvel::tui::Msg;
using korvel::tui::StyledText;

constexpr int kMessages = 100'000;

struct Pressed {
  Clock::time_point at;
};

// Keeps the newest `window` log lines and, like the interactive mode's log view, joins all of
// them into the viewport's content at every message: the cost of an Update grows with the
// window.
class FloodApp : public korvel::tui::Application {
 public:
  explicit FloodApp(std::size_t window) : window_(window) {}

  std::atomic<bool> finished{false};
  std::vector<Clock::time_point> pressed;  // written by the presser before the key is sent
  std::vector<Clock::duration> latencies;

  Cmd Init() override {
    spinner_ = korvel::tui::Spinner::Dots(korvel::tui::Foreground256(205));
    viewport_ = korvel::tui::Viewport(100, 30);
    return spinner_.NextTick();
  }

  Cmd Update(const Msg& msg) override {
    if (const auto* n = std::any_cast<int>(&msg)) {
      ++count_;
      log_.push_back(fmt::format("✅ 200 https://host{}.test/page/{}", *n % 97, *n));
      if (log_.size() > window_) log_.pop_front();
      std::string content;
      for (const std::string& line : log_) content += line + "\n";
      viewport_.SetContent(std::move(content));
      viewport_.GotoBottom();
      if (count_ == kMessages) {
        finished = true;
        return korvel::tui::Quit();
      }
      return {};
    }
    if (const auto* key = std::any_cast<KeyMsg>(&msg)) {
      latencies.push_back(Clock::now() - pressed[std::stoul(key->key)]);
      return {};
    }
    return spinner_.Update(msg);
  }

  StyledText View() const override {
    korvel::tui::StyledLine status{spinner_.View(),
                                   korvel::tui::Span{fmt::format(" processed:{}", count_), {}}};
    return korvel::tui::Inset(korvel::tui::JoinVertical(
        {korvel::tui::Text(" Scanning . ", korvel::tui::Bold()), StyledText{{status}},
         StyledText{{bar_.ViewAs(static_cast<double>(count_) / kMessages)}}, viewport_.View()}));
  }

 private:
  std::size_t window_;
  korvel::tui::Spinner spinner_;
  korvel::tui::ProgressBar bar_ = korvel::tui::ProgressBar::DefaultGradient();
  korvel::tui::Viewport viewport_;
  std::deque<std::string> log_;
  int count_ = 0;
};

void BM_LoopFlood(benchmark::State& state) {
  double seconds = 0;
  std::uint64_t redraws = 0, keys = 0;
  Clock::duration slowestKey{};
  for (auto _ : state) {
    korvel::tui::testing::FakeTerminal terminal(102, 40);
    FloodApp app(static_cast<std::size_t>(state.range(0)));
    app.pressed.resize(100'000);
    korvel::tui::Program program(app);
    const auto start = Clock::now();
    std::jthread producer([&] {
      for (int i = 0; i < kMessages; ++i) program.Send(i);
    });
    std::jthread presser([&](std::stop_token stop) {
      for (std::size_t i = 0; i < app.pressed.size() && !stop.stop_requested() && !app.finished;
           ++i) {
        app.pressed[i] = Clock::now();
        terminal.PressKey(std::to_string(i));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    if (!program.Run(terminal)) state.SkipWithError("the loop failed");
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    presser.request_stop();
    redraws += program.Redraws();
    keys += app.latencies.size();
    for (auto d : app.latencies) slowestKey = std::max(slowestKey, d);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["msgs_per_s"] = kMessages * runs / seconds;
  state.counters["redraws"] = static_cast<double>(redraws) / runs;
  state.counters["redraws_per_s"] = static_cast<double>(redraws) / seconds;
  state.counters["keys"] = static_cast<double>(keys) / runs;
  state.counters["slowest_key_ms"] = std::chrono::duration<double, std::milli>(slowestKey).count();
}

}  // namespace

// The argument is the number of log lines joined at every Update.
BENCHMARK(BM_LoopFlood)
    ->ArgName("joined_lines")
    ->Arg(1)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

BENCHMARK_MAIN();
