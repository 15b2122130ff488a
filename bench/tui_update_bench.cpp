// The interactive mode's Update and View with a long log: the cost of one message must not
// grow with the log (50,000 file lines, then results).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tui/model.h"
#include "tui/scan.h"
#include "tui/update.h"
#include "tui/view.h"

namespace {

using namespace korvel;
using namespace korvel::tui;

// Builds a model in the middle of a scan without running one: the channels and feed are created
// here, and log lines go straight into m.lines, so setup does not pass each through Update.
model ScanningModel(std::int64_t logLines) {
  model m;
  m.rootPath = ".";
  m.results = std::make_shared<Channel<web::Result>>(256);
  m.stats = std::make_shared<Channel<web::Stats>>(64);
  m.feed = std::make_shared<ScanFeed>();
  m.scanGen = 1;
  Update(m, WindowSizeMsg{120, 40});
  for (std::int64_t i = 0; i < logLines; ++i) {
    m.lines.push_back("📄 src/some/directory/file_" + std::to_string(i) + ".md");
  }
  return m;
}

// One model takes every message, so changes made by one Update carry over to the next. The fixed
// 20,000 iterations give both log sizes the same number of messages, which keeps their times
// comparable.
void BM_ResultMessage(benchmark::State& state) {
  model m = ScanningModel(state.range(0));
  web::Result r;
  r.URL = "https://example.test/some/page";
  r.Status = 404;
  for (auto _ : state) {
    // The 1 repeats the scanGen that ScanningModel sets.
    benchmark::DoNotOptimize(Update(m, linkResultMsg{1, r}));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResultMessage)->Arg(1000)->Arg(70000)->Iterations(20000);

// Each key press starts from the state the previous one left.
void BM_FailsOnlyToggle(benchmark::State& state) {
  model m = ScanningModel(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Update(m, KeyMsg{"f"}));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FailsOnlyToggle)->Arg(1000)->Arg(70000);

void BM_View(benchmark::State& state) {
  model m = ScanningModel(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(View(m));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_View)->Arg(1000)->Arg(70000);

}  // namespace

BENCHMARK_MAIN();
