#pragma once

#include <functional>
#include <string_view>

// Seams through which tests watch and disturb the HTTP client; a real run sets none.
//
// Every loop thread's client calls the same hooks, so with more than one loop a hook is called
// from several threads at once: whatever state it keeps must be safe to share (atomics, or a
// lock of its own), and it should return soon, since its loop's exchanges wait on it. The hooks
// must outlive the run.
namespace korvel::web {

struct ClientHooks {
  // Called before each name lookup the client starts, with the host looked up.
  std::function<void(std::string_view host)> onLookup;
  // Given the code of each call on the multi handle, returns the code the client acts on.
  std::function<int(int code)> multiCode;
  // Returns true to make the next socket the client opens fail as if no descriptor were left.
  std::function<bool()> refuseSocket;
};

}  // namespace korvel::web
