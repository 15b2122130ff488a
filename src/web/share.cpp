/*
 * Sets up one libcurl share handle for name lookups and TLS sessions, with lock callbacks that
 * find their mutex through the Share passed as user data. Setup is all or nothing: if an option
 * fails, the handle is dropped and Handle() returns null.
 */
#include "web/share.h"

#include <utility>

namespace korvel::web {
namespace {

CURLSH* InitShare() {
  // A function-local static runs the global set-up once, before the first share handle, even when
  // threads race here.
  [[maybe_unused]] static const CURLcode kInit = curl_global_init(CURL_GLOBAL_DEFAULT);
  return curl_share_init();
}

}  // namespace

Share::Share(TrustConfig trust) : handle_(InitShare()), trustStore_(std::move(trust)) {
  if (handle_ == nullptr) return;
  bool ok = curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::Lock) == CURLSHE_OK &&
            curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock) == CURLSHE_OK &&
            curl_share_setopt(handle_, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
  for (const curl_lock_data data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    ok = ok && curl_share_setopt(handle_, CURLSHOPT_SHARE, data) == CURLSHE_OK;
  }
  // Clearing the member keeps the destructor from freeing the handle again.
  if (!ok) curl_share_cleanup(std::exchange(handle_, nullptr));
}

Share::~Share() {
  if (handle_ != nullptr) curl_share_cleanup(handle_);
}

void Share::Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Share*>(user)->locks_[static_cast<std::size_t>(data)].lock();
}

void Share::Unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<Share*>(user)->locks_[static_cast<std::size_t>(data)].unlock();
}

}  // namespace korvel::web
