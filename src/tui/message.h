#pragma once

#include <any>
#include <functional>
#include <stop_token>

// The two currencies of the loop, shared by the program and the components.
namespace korvel::tui {

// Any message; the application's Update dispatches on the type it holds.
using Msg = std::any;

// A command runs on a thread of its own and yields at most one message (an empty Msg is none).
// The token is cancelled when the program ends, so a command that waits must watch it.
// An empty Cmd is "no command".
using Cmd = std::function<Msg(std::stop_token)>;

}  // namespace korvel::tui
