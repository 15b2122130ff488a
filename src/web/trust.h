#pragma once

#include <functional>
#include <string>

// The certificate authorities a check run trusts. By default the platform's CA bundle alone:
// libcurl then parses it once per run and keeps the parsed store for every new connection,
// which it cannot do while a CA directory is set. SSL_CERT_FILE and SSL_CERT_DIR override the
// defaults, so that a site behind a company's own authority can be checked. Verification is
// always on; these only choose what it trusts.
namespace korvel::web {

struct TrustConfig {
  std::string caFile;  // "" for the platform's bundle
  std::string caDir;   // "" for none

  // SSL_CERT_FILE when it is not empty; SSL_CERT_DIR when it names a directory.
  static TrustConfig FromEnvironment(const std::function<std::string(const char*)>& env);
};

}  // namespace korvel::web
