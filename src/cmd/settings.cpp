/*
 * Collects a run's settings from an environment lookup that the caller passes in, and derives from
 * them the engine's configuration, the blob base and the debug switch. It also refuses output
 * files that coincide. Nothing is kept between calls: the settings value carries all the state.
 */
#include "cmd/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"

namespace korvel::cmd {

namespace {

// The absolute path with links resolved as far as the path exists; the cleaned path when the
// working directory cannot be had.
std::string Resolved(const std::string& path) {
  // The error_code overloads keep a file system failure from throwing. Since weakly_canonical
  // resolves the part that exists, "out/new.json" and "build/new.json" come out equal when "out"
  // links to "build", even before either file is written.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return paths::Clean(path);
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal().string() : resolved.string();
}

}  // namespace

std::string ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  return value != nullptr ? std::string(value) : std::string();
}

Settings SettingsFromEnvironment(const Environment& env) {
  Settings settings;
  // The runner's debug switch: ACTIONS_STEP_DEBUG is "true" in any case, or RUNNER_DEBUG is "1".
  settings.runnerDebug =
      text::EqualFold(env("ACTIONS_STEP_DEBUG"), "true") || env("RUNNER_DEBUG") == "1";
  // Reads runnerDebug, so it has to follow the assignment above.
  settings.discoveryDebug = env("KORVEL_DEBUG") == "1" || settings.runnerDebug;
  settings.repoBlobBaseEnv = env("KORVEL_REPO_BLOB_BASE_URL");
  settings.proxy = web::ProxyConfig::FromEnvironment(env);
  settings.trust = web::TrustConfig::FromEnvironment(env);
  return settings;
}

std::string RepoBlobBase(const Settings& settings) {
  return text::IsBlank(settings.repoBlobBase) ? settings.repoBlobBaseEnv : settings.repoBlobBase;
}

Status DistinctOutputFiles(const Settings& settings) {
  const std::pair<std::string_view, const std::string*> outputs[] = {
      {"--json-out", &settings.jsonOut},
      {"--md-out", &settings.mdOut},
      {"--cache", &settings.cache},
  };
  // Takes each pair once, (0,1), (0,2) and (1,2), so the message names the flags in the order of
  // the table.
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      const std::string& a = *outputs[i].second;
      const std::string& b = *outputs[j].second;
      // A blank path means that the output was not asked for; without this test two unset flags
      // would clash.
      if (text::IsBlank(a) || text::IsBlank(b)) continue;
      if (Resolved(a) == Resolved(b) || files::SameFile(a, b)) {
        return Fail(fmt::format("{} and {} name the same file ({})", outputs[i].first,
                                outputs[j].first, b));
      }
    }
  }
  return {};
}

DebugLines shouldDebug(const Settings& settings) {
  return settings.debugLogs || settings.runnerDebug ? DebugLines::kOn : DebugLines::kOff;
}

web::Config EngineConfig(const Settings& settings) {
  // 9,223,372,036, the most whole seconds that a signed 64-bit count of nanoseconds can hold.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  web::Config cfg;
  cfg.MaxConcurrency = settings.maxConcurrency;
  cfg.Http2 = settings.http2;
  cfg.CheckFragments = settings.checkFragments;
  // Clamped before the conversion: -5 becomes 0, and a larger count than kMaxSeconds becomes
  // kMaxSeconds.
  cfg.RequestTimeout =
      std::chrono::seconds(std::clamp<std::int64_t>(settings.timeoutSeconds, 0, kMaxSeconds));
  cfg.Proxy = settings.proxy;
  cfg.Trust = settings.trust;
  return cfg;
}

}  // namespace korvel::cmd
