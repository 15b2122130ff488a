/*
 * Checks how TrustConfig::FromEnvironment turns SSL_CERT_FILE and SSL_CERT_DIR into caFile and
 * caDir, using a table of fake environments built around one real temporary directory and file.
 */
#include "web/trust.h"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.h"

namespace korvel::web {
namespace {

TEST(Trust, FileOverridesTheBundleAndDirectoryOnlyWhenItIsOne) {
  const korvel::testing::TempDir dir;
  const std::string file = dir.Write("bundle.pem", "").string();
  struct Case {
    std::map<std::string, std::string> env;
    std::string caFile, caDir;
  };
  // The last two rows point SSL_CERT_DIR at a regular file and at a missing path; both must leave
  // caDir empty.
  const std::vector<Case> cases = {
      {{}, "", ""},
      {{{"SSL_CERT_FILE", file}}, file, ""},
      {{{"SSL_CERT_DIR", dir.Str()}}, "", dir.Str()},
      {{{"SSL_CERT_FILE", file}, {"SSL_CERT_DIR", dir.Str()}}, file, dir.Str()},
      {{{"SSL_CERT_DIR", file}}, "", ""},
      {{{"SSL_CERT_DIR", dir / "missing"}}, "", ""},
  };
  for (const Case& c : cases) {
    // The lookup reads the row's map, so the machine's own variables cannot affect results; an
    // unset name yields an empty string.
    const TrustConfig trust = TrustConfig::FromEnvironment([&](const char* name) {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    });
    EXPECT_EQ(trust.caFile, c.caFile);
    EXPECT_EQ(trust.caDir, c.caDir);
  }
}

}  // namespace
}  // namespace korvel::web
