#pragma once

#include <any>
#include <functional>
#include <stop_token>
#include <string>

// The two currencies of the loop, shared by the program and the components, and what the
// terminal hands the loop and is opened with.
namespace korvel::tui {

// Any message; the application's Update dispatches on the type it holds.
using Msg = std::any;

// A command runs on a thread of its own and yields at most one message (an empty Msg is none).
// The token is cancelled when the program ends, so a command that waits must watch it.
// An empty Cmd is "no command".
using Cmd = std::function<Msg(std::stop_token)>;

// A key press in text form: "q", "f", "r", "ctrl+c", "alt+q", "up", "enter", ...
struct KeyMsg {
  std::string key;
};

// The terminal's size in cells; sent once at start and after every resize.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

// How the program takes over the terminal.
struct ProgramOptions {
  bool altScreen = true;  // draw on the alternate screen, leaving the shell's screen as it was
};

}  // namespace korvel::tui
