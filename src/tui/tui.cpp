#include "tui/tui.h"

#include "base/output.h"
#include "tui/model.h"
#include "tui/program.h"
#include "tui/update.h"
#include "tui/view.h"

namespace korvel::tui {
namespace {

// Hands the model and its three functions to the program.
class app : public Application {
 public:
  explicit app(model m) : m_(std::move(m)) {}
  // Scans still running when the program ends are cancelled; their threads are joined when
  // the model goes.
  ~app() override {
    if (m_.scanCancel) m_.scanCancel->request_stop();
  }

  Cmd Init() override { return tui::Init(m_); }
  Cmd Update(const Msg& msg) override { return tui::Update(m_, msg); }
  StyledText View() const override { return tui::View(m_); }

 private:
  model m_;
};

}  // namespace

Status Run(const std::string& rootPath, const std::vector<std::string>& globs,
           const std::string& jsonOut, const std::string& mdOut, const web::Config& cfg,
           const fsurls::Exclusions& exclusions, std::shared_ptr<web::ResultCache> cache,
           std::shared_ptr<const fsurls::ChangedLines> changed, bool watchMode,
           const std::optional<fsurls::LocalLinks>& local) {
  model m;
  m.rootPath = rootPath;
  m.cfg = cfg;
  m.jsonOut = jsonOut;
  m.mdOut = mdOut;
  m.globs = globs;
  m.exclusions = exclusions;
  m.cache = std::move(cache);
  m.changed = std::move(changed);
  m.watchMode = watchMode;
  m.local = local;
  app program(std::move(m));
  // Lines that discovery prints (the ignore file's warning, debug lines) would be drawn over
  // the screen; they are written once the terminal is restored. Released before the program
  // goes, so that the scans still ending then write theirs straight away.
  const out::ScopedHold hold;
  return RunProgram(program, ProgramOptions{.altScreen = true});
}

}  // namespace korvel::tui
