/*
 * Reads the trust settings through the lookup the caller passes in.
 */
#include "web/trust.h"

#include <filesystem>
#include <system_error>

namespace korvel::web {

TrustConfig TrustConfig::FromEnvironment(const std::function<std::string(const char*)>& env) {
  TrustConfig trust;
  trust.caFile = env("SSL_CERT_FILE");
  std::string dir = env("SSL_CERT_DIR");
  std::error_code ec;
  // With an error code, a failed check does not throw and the directory is ignored.
  if (!dir.empty() && std::filesystem::is_directory(dir, ec)) trust.caDir = std::move(dir);
  return trust;
}

}  // namespace korvel::web
