#pragma once

#include <functional>
#include <string_view>

// Seams through which tests watch and disturb the HTTP client; a real run sets none.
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
