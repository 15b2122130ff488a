/*
 * Checks how settings are gathered and then read. SettingsFromEnvironment asks a lookup function
 * for its variables, so these tests hand it a map through Holding and stay independent of the real
 * environment. EngineConfig and RepoBlobBase work on a finished Settings, which the tests fill in
 * by hand.
 */
#include "cmd/settings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <string>

namespace korvel::cmd {
namespace {

TEST(EngineConfig, TakesTheConcurrencyAndTheTimeoutInSeconds) {
  using std::chrono::nanoseconds;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A timeout is held in 64-bit nanoseconds, so kMax seconds times 1,000,000,000 would overflow.
  // The expected ceiling is kMax / 1,000,000,000 = 9,223,372,036 whole seconds, with the fraction
  // of a second dropped. Negative input becomes zero, the same as an explicit 0.
  const struct {
    std::int64_t seconds;
    nanoseconds want;
  } cases[] = {
      {10, std::chrono::seconds(10)},
      {0, nanoseconds(0)},
      {-3, nanoseconds(0)},                                // no limit
      {kMax, std::chrono::seconds(kMax / 1'000'000'000)},  // saturates, never wraps
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.maxConcurrency = 7;
    settings.timeoutSeconds = c.seconds;
    const web::Config cfg = EngineConfig(settings);
    EXPECT_EQ(cfg.MaxConcurrency, 7);
    EXPECT_EQ(cfg.RequestTimeout, c.want) << c.seconds;
  }
  // Untouched settings carry a timeout of ten seconds, not zero, which would mean no limit.
  EXPECT_EQ(EngineConfig(Settings{}).RequestTimeout, std::chrono::seconds(10));
}

// An environment that holds exactly these variables.
Environment Holding(std::map<std::string, std::string> variables) {
  // The lambda owns the map, so the returned function stays valid after the argument is gone. A
  // name that is not in the map gives an empty string, so the code under test cannot tell unset
  // from empty.
  return [variables = std::move(variables)](const char* name) {
    const auto found = variables.find(name);
    return found != variables.end() ? found->second : std::string();
  };
}

TEST(SettingsFromEnvironment, TheDebugSwitchesFollowTheThreeVariablesInOrder) {
  // Each row sets at most one variable, which shows its effect alone. KORVEL_DEBUG reaches
  // discovery only, while the other two switch both flags. The accepted spellings differ: "true"
  // does nothing for KORVEL_DEBUG or RUNNER_DEBUG, which take "1", whereas ACTIONS_STEP_DEBUG
  // takes "TRUE".
  const struct {
    const char* korvel;
    const char* step;
    const char* runner;
    bool discovery;
    bool runnerDebug;
  } cases[] = {
      {nullptr, nullptr, nullptr, false, false}, {"1", nullptr, nullptr, true, false},
      {"true", nullptr, nullptr, false, false},  {nullptr, "TRUE", nullptr, true, true},
      {nullptr, "yes", nullptr, false, false},   {nullptr, nullptr, "1", true, true},
      {nullptr, nullptr, "true", false, false},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> variables;
    // A null pointer leaves the variable out; building a std::string from it would be undefined
    // behaviour.
    if (c.korvel) variables["KORVEL_DEBUG"] = c.korvel;
    if (c.step) variables["ACTIONS_STEP_DEBUG"] = c.step;
    if (c.runner) variables["RUNNER_DEBUG"] = c.runner;
    const Settings settings = SettingsFromEnvironment(Holding(variables));
    const std::string which = fmt::format("{} {} {}", c.korvel ? c.korvel : "-",
                                          c.step ? c.step : "-", c.runner ? c.runner : "-");
    EXPECT_EQ(settings.discoveryDebug, c.discovery) << which;
    EXPECT_EQ(settings.runnerDebug, c.runnerDebug) << which;
  }
}

TEST(SettingsFromEnvironment, TakesTheBlobBaseProxyAndCaBundleVariables) {
  const Settings settings = SettingsFromEnvironment(Holding({
      {"KORVEL_REPO_BLOB_BASE_URL", "https://blob.test/b/"},
      {"HTTP_PROXY", "http://127.0.0.1:9"},
      {"no_proxy", "skip.test"},
      {"SSL_CERT_FILE", "ca.pem"},
  }));
  EXPECT_EQ(settings.repoBlobBaseEnv, "https://blob.test/b/");
  EXPECT_EQ(settings.proxy.For("http", "a.test", 80), "http://127.0.0.1:9");
  // This host is listed in no_proxy, so the answer is empty although HTTP_PROXY is set.
  EXPECT_EQ(settings.proxy.For("http", "skip.test", 80), "");
  EXPECT_EQ(settings.proxy.NoProxy(), "skip.test");
  EXPECT_EQ(settings.trust.caFile, "ca.pem");
  EXPECT_EQ(SettingsFromEnvironment(Holding({})).repoBlobBaseEnv, "");
}

TEST(RepoBlobBase, TheFlagUnlessItIsBlankThenTheVariable) {
  const struct {
    std::string flag;
    std::string variable;
    std::string want;
  } cases[] = {
      {"", "https://env/", "https://env/"},
      {" \t", "https://env/", "https://env/"},
      {" https://flag/ ", "https://env/", " https://flag/ "},  // used untrimmed
      {"https://flag/", "", "https://flag/"},
      {"", "", ""},
  };
  // Blankness only decides which source is used. " \t" falls through to the variable, but a flag
  // with text in it is returned with its surrounding blanks.
  for (const auto& c : cases) {
    Settings settings;
    settings.repoBlobBase = c.flag;
    settings.repoBlobBaseEnv = c.variable;
    EXPECT_EQ(RepoBlobBase(settings), c.want) << c.flag << "|" << c.variable;
  }
}

}  // namespace
}  // namespace korvel::cmd
