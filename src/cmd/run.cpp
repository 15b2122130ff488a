/*
 * Turns the positional arguments and the settings into one options value and hands it to the
 * terminal program. The policy is read first, then the targets and the changed lines, and a
 * failure in the policy or the changed lines returns before the terminal program starts. The
 * result cache is held jointly by the options and the action, which writes it out once the program
 * has returned.
 */
#include "cmd/run.h"

#include <sys/stat.h>

#include "base/text.h"
#include "cmd/actions.h"
#include "cmd/cache.h"
#include "cmd/changed_since.h"
#include "cmd/targets.h"
#include "web/descriptors.h"

namespace korvel::cmd {

RunTargets ResolveRunTargets(const std::vector<std::string>& args) {
  if (args.empty()) return {".", {"**/*"}};
  std::vector<std::string> targets;
  for (const std::string& arg : args) {
    for (std::string_view piece : text::Split(arg, ",")) {
      piece = text::TrimSpace(piece);
      if (!piece.empty()) targets.emplace_back(piece);
    }
  }
  // Only a lone piece is looked up on disk: "docs,README.md" gives two pieces, so both stay
  // patterns under "." even when both exist.
  if (targets.size() == 1 && !hasGlobMeta(targets.front())) {
    struct stat st {};
    // stat follows symbolic links; a target that names nothing is a literal pattern.
    if (::stat(targets.front().c_str(), &st) != 0) return {".", targets};
    if (S_ISDIR(st.st_mode)) return {targets.front(), {"**/*"}};
    return {targets.front(), {}};
  }
  return {".", targets};
}

tui::RunOptions TerminalOptions(const Settings& settings, const Policy& policy,
                                RunTargets targets) {
  tui::RunOptions options{
      .rootPath = std::move(targets.root),
      .globs = std::move(targets.globs),
      .jsonOut = settings.jsonOut,
      .mdOut = settings.mdOut,
      .repoBlobBase = settings.repoBlobBaseEnv,
      .discoveryLog = fsurls::DebugLog::ToOutput(settings.discoveryDebug),
      .cfg = EngineConfig(settings),
      .exclusions = policy.exclusions,
      .cache = {},
      .changed = {},
      .watchMode = settings.watchMode,
      .local =
          settings.local ? std::optional<fsurls::LocalLinks>({settings.rootDir, {}}) : std::nullopt,
  };
  // Laid over what EngineConfig built, which leaves these three fields at their defaults.
  options.cfg.Status = policy.status;
  options.cfg.Headers = policy.headers;
  options.cfg.Retries = policy.retries;
  return options;
}

Status RunAction(const Settings& settings, const std::vector<std::string>& args) {
  const Expected<Policy> policy = ReadPolicy(settings);
  if (!policy) return std::unexpected(policy.error());
  tui::RunOptions options = TerminalOptions(settings, *policy, ResolveRunTargets(args));
  if (!settings.changedSince.empty()) {
    Expected<fsurls::ChangedLines> lines = ChangedLinesSince(settings.changedSince);
    if (!lines) return std::unexpected(lines.error());
    options.changed = std::make_shared<const fsurls::ChangedLines>(std::move(*lines));
  }
  options.cfg.FreeDescriptors = web::FreeDescriptors();
  options.cache = OpenCache(settings);
  // The options are moved into tui::Run below, so a second owner is taken first; it is null when
  // no cache was opened.
  const std::shared_ptr<web::ResultCache> cache = options.cache;
  Status ran = tui::Run(std::move(options));
  // Saved once the program has ended, its scans with it: a cache written during a watch
  // would be a change to the watched tree.
  if (cache) SaveCache(*cache, web::CacheClock::now());
  // The run's status does not decide the save above: the cache is written after a failed run too.
  return ran;
}

}  // namespace korvel::cmd
