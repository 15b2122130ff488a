#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "web/header_rule.h"
#include "web/hooks.h"
#include "web/proxy.h"
#include "web/status_policy.h"
#include "web/trust.h"

// The check engine's configuration: what a run asks of the engine, handed down by the command
// that starts it.
namespace korvel::web {

struct Config {
  std::int64_t MaxConcurrency = 0;
  std::chrono::nanoseconds RequestTimeout{0};
  // HTTP/2 is offered to HTTPS hosts (by ALPN), and a host that takes it gets its requests as
  // streams on one connection; otherwise every request is HTTP/1.1.
  bool Http2 = false;
  ProxyConfig Proxy;  // direct connections unless set
  TrustConfig Trust;  // the platform's authorities unless set
  // The file descriptors the run may open, when the process's limit is known; the slots are
  // capped to what they allow. 0 or less: no cap.
  std::int64_t FreeDescriptors = 0;
  // The event loops the exchanges run on, each in a thread of its own; 0 or less: chosen from
  // the slots and the CPUs.
  std::int64_t Loops = 0;
  StatusPolicy Status;              // which outcomes pass
  std::vector<HeaderRule> Headers;  // added to the requests they apply to
  // Further tries of a URL whose exchange failed in transit or was answered with a 5xx or 429.
  int Retries = 0;
  // A URL with a fragment fails when its resource's HTML page has no id or name for it.
  bool CheckFragments = false;
  // Receives the engine's "::debug::" lines (one per retry); may be empty.
  std::function<void(std::string_view)> Debug;
  const ClientHooks* Hooks = nullptr;
};

}  // namespace korvel::web
