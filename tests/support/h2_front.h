#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/http_server.h"

namespace korvel::testing {

// An HTTPS front on 127.0.0.1 at a random port that speaks HTTP/2 alone (offered by ALPN) and
// passes each stream on to the HTTP/1.1 server at `backendPort`, so that a route table can be
// served over HTTP/2 (h2_front.py, run by Debian's python3 with python3-h2). Its files live in
// `dir`. It is listening when constructed, and stopped when destroyed.
class H2Front {
 public:
  H2Front(int backendPort, const TlsFiles& tls, const std::filesystem::path& dir);
  ~H2Front();
  H2Front(const H2Front&) = delete;
  H2Front& operator=(const H2Front&) = delete;

  int Port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by path.
  std::string URL(std::string_view path) const;
  // The connections it accepted so far.
  int Accepted() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::filesystem::path countFile_;
};

}  // namespace korvel::testing
