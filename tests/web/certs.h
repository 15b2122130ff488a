#pragma once

#include <filesystem>
#include <string>

#include "support/http_server.h"

// Certificates for the HTTPS tests, made fresh by each test with OpenSSL: a local authority and
// server certificates for 127.0.0.1 that are valid, expired, for another name, self-signed, or
// issued through an intermediate authority. Written as PEM files into `dir`.
namespace korvel::web::testing {

// The certificate, followed by any intermediate authority, and its key.
using ServerCert = korvel::testing::TlsFiles;

struct LocalPKI {
  explicit LocalPKI(const std::filesystem::path& dir);

  std::string caFile;  // the authority's certificate, the bundle to trust
  std::string caDir;   // a directory holding the authority under its subject hash
  ServerCert valid;
  ServerCert expired;
  ServerCert wrongName;
  ServerCert selfSigned;
  ServerCert viaIntermediate;
};

}  // namespace korvel::web::testing
