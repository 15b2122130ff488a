#pragma once

#include <mutex>

#include "base/error.h"
#include "web/trust.h"

typedef struct x509_store_st X509_STORE;

// The certificate authorities of a run, parsed once, when the first TLS connection needs them,
// and shared by every TLS connection of every loop: the bundle (SSL_CERT_FILE or libcurl's
// default), and the hashed directory (SSL_CERT_DIR) whose certificates are read when a chain
// needs them and kept with the store.
namespace korvel::web {

class TrustStore {
 public:
  explicit TrustStore(TrustConfig trust);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // The store, built on the first call (callable from any thread), or why the bundle or the
  // directory cannot be read; the same answer on every call.
  const Expected<X509_STORE*>& Get() const;

 private:
  Expected<X509_STORE*> Build() const;

  TrustConfig trust_;
  mutable std::once_flag built_;
  mutable Expected<X509_STORE*> store_ = nullptr;  // written once, under built_
};

}  // namespace korvel::web
