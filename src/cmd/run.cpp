#include "cmd/run.h"

#include <sys/stat.h>

#include "base/text.h"
#include "cmd/cache.h"
#include "cmd/changed_since.h"
#include "cmd/policy.h"
#include "cmd/targets.h"
#include "tui/tui.h"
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
  if (targets.size() == 1 && !hasGlobMeta(targets.front())) {
    struct stat st {};
    // stat follows symbolic links; a target that names nothing is a literal pattern.
    if (::stat(targets.front().c_str(), &st) != 0) return {".", targets};
    if (S_ISDIR(st.st_mode)) return {targets.front(), {"**/*"}};
    return {targets.front(), {}};
  }
  return {".", targets};
}

Status RunAction(const Settings& settings, const std::vector<std::string>& args) {
  const Expected<Policy> policy = ReadPolicy(settings);
  if (!policy) return std::unexpected(policy.error());
  std::shared_ptr<const fsurls::ChangedLines> changed;
  if (!settings.changedSince.empty()) {
    Expected<fsurls::ChangedLines> lines = ChangedLinesSince(settings.changedSince);
    if (!lines) return std::unexpected(lines.error());
    changed = std::make_shared<const fsurls::ChangedLines>(std::move(*lines));
  }
  const RunTargets targets = ResolveRunTargets(args);
  web::Config cfg = EngineConfig(settings);
  cfg.FreeDescriptors = web::FreeDescriptors();
  cfg.Status = policy->status;
  cfg.Headers = policy->headers;
  cfg.Retries = policy->retries;
  const std::shared_ptr<web::ResultCache> cache = OpenCache(settings);
  Status ran = tui::Run(
      targets.root, targets.globs, settings.jsonOut, settings.mdOut, cfg, policy->exclusions, cache,
      std::move(changed), settings.watchMode,
      settings.local ? std::optional<fsurls::LocalLinks>({settings.rootDir, {}}) : std::nullopt);
  // Saved once the program has ended, its scans with it: a cache written during a watch
  // would be a change to the watched tree.
  if (cache) SaveCache(*cache, web::CacheClock::now());
  return ran;
}

}  // namespace korvel::cmd
