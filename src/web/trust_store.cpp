#include "web/trust_store.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/x509_vfy.h>

#include <string>
#include <utility>

namespace korvel::web {
namespace {

// libcurl's own default bundle, the one it would read when given none.
std::string DefaultBundle() {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return {};
  char* path = nullptr;
  std::string bundle;
  if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr) {
    bundle = path;
  }
  curl_easy_cleanup(easy);
  return bundle;
}

}  // namespace

TrustStore::TrustStore(TrustConfig trust) : trust_(std::move(trust)) {}

TrustStore::~TrustStore() {
  if (store_ && *store_ != nullptr) X509_STORE_free(*store_);
}

const Expected<X509_STORE*>& TrustStore::Get() const {
  std::call_once(built_, [this] { store_ = Build(); });
  return store_;
}

Expected<X509_STORE*> TrustStore::Build() const {
  const std::string bundle = trust_.caFile.empty() ? DefaultBundle() : trust_.caFile;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return Fail("out of memory for the trusted certificates");
  std::string failure;
  if (!bundle.empty() && X509_STORE_load_file(store, bundle.c_str()) != 1) {
    failure = fmt::format("error setting certificate file: {}", bundle);
  } else if (!trust_.caDir.empty()) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (lookup == nullptr ||
        X509_LOOKUP_add_dir(lookup, trust_.caDir.c_str(), X509_FILETYPE_PEM) != 1) {
      failure = fmt::format("error setting certificate path: {}", trust_.caDir);
    }
  }
  if (!failure.empty()) {
    X509_STORE_free(store);
    return Fail(std::move(failure));
  }
  // As libcurl sets up its own stores: an intermediate authority in the bundle is trusted as
  // an anchor, like a root.
  X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace korvel::web
