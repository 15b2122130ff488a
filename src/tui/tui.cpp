#include "tui/tui.h"

#include "base/output.h"
#include "tui/model.h"
#include "tui/program.h"
#include "tui/update.h"
#include "tui/view.h"

namespace korvel::tui {
namespace {

// Hands the model and its three functions to the program.
class App : public Application {
 public:
  explicit App(model m) : m_(std::move(m)) {}
  // Scans still running when the program ends are cancelled; their threads are joined when
  // the model goes.
  ~App() override {
    if (m_.scanCancel) m_.scanCancel->request_stop();
  }

  Cmd Init() override { return tui::Init(m_); }
  Cmd Update(const Msg& msg) override { return tui::Update(m_, msg); }
  StyledText View() const override { return tui::View(m_); }

 private:
  model m_;
};

}  // namespace

Status Run(RunOptions options) {
  model m;
  m.rootPath = std::move(options.rootPath);
  m.cfg = std::move(options.cfg);
  m.jsonOut = std::move(options.jsonOut);
  m.mdOut = std::move(options.mdOut);
  m.repoBlobBase = std::move(options.repoBlobBase);
  m.discoveryLog = std::move(options.discoveryLog);
  m.globs = std::move(options.globs);
  m.exclusions = std::move(options.exclusions);
  m.cache = std::move(options.cache);
  m.changed = std::move(options.changed);
  m.watchMode = options.watchMode;
  m.local = std::move(options.local);
  App program(std::move(m));
  // Lines that discovery prints (the ignore file's warning, debug lines) would be drawn over
  // the screen; they are written once the terminal is restored. Released before the program
  // goes, so that the scans still ending then write theirs straight away.
  const out::ScopedHold hold;
  return RunProgram(program, ProgramOptions{.altScreen = true});
}

}  // namespace korvel::tui
