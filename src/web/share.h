#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "web/trust.h"
#include "web/trust_store.h"

// What every connection of a run reuses, whichever loop thread opened it: name lookups and TLS
// sessions, behind one lock per kind, and the trust store. Connections themselves stay with
// the loop that opened them (libcurl does not support sharing them between threads).
namespace korvel::web {

class Share {
 public:
  explicit Share(TrustConfig trust);
  ~Share();
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  // Null when libcurl could not make the handle.
  CURLSH* Handle() const { return handle_; }
  const TrustStore& Authorities() const { return trustStore_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void Unlock(CURL*, curl_lock_data data, void* user);

  CURLSH* handle_ = nullptr;
  TrustStore trustStore_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

}  // namespace korvel::web
