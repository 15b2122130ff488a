#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "base/error.h"
#include "tui/message.h"
#include "tui/styled_text.h"

// A model / update / view loop over the terminal. Exactly one thread (the loop) calls the
// application; commands run on threads of their own and hand their message back to the loop.
namespace korvel::tui {

// Msg and Cmd, the terminal's messages and ProgramOptions are defined in tui/message.h.

// Ends the program once Update has returned it (via the Quit command).
struct QuitMsg {};

// Runs several commands concurrently (each on its own thread); empty commands are dropped.
struct BatchMsg {
  std::vector<Cmd> cmds;
};

Cmd Batch(std::vector<Cmd> cmds);
Cmd Quit();

// A one-shot timer: after `after`, yields fn(firing time).
Cmd Tick(std::chrono::nanoseconds after,
         std::function<Msg(std::chrono::system_clock::time_point)> fn);

// What the loop drives. Update and View are only ever called from the loop thread.
class Application {
 public:
  virtual ~Application() = default;
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Msg& msg) = 0;
  virtual StyledText View() const = 0;
};

class Terminal;

// One run of the loop. Besides the commands' messages, any thread may hand messages to the
// loop with Send (a scan task's log lines, say); they reach Update in the order sent.
class Program {
 public:
  explicit Program(Application& app, ProgramOptions options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Safe from any thread, before or during Run; dropped once Run has returned.
  void Send(Msg msg);

  // Runs on the process's terminal (see RunProgram).
  Status Run();
  // Runs on the given terminal, which stays the caller's: the tests' fake one, for instance.
  Status Run(Terminal& terminal);

  // How many frames were drawn so far.
  std::uint64_t Redraws() const;

 private:
  struct State;
  Application& app_;
  ProgramOptions options_;
  std::unique_ptr<State> state_;
};

// Runs the loop until Update returns the quit command, or the process gets SIGINT/SIGTERM/
// SIGHUP (then the terminal is restored and the program ends as on quit). Fails when standard
// input or output is not a terminal or the terminal cannot be prepared. The terminal is
// restored on every way out, and every command thread is joined before it returns.
// Redraws are coalesced: at most one every 16 ms however fast messages arrive.
Status RunProgram(Application& app, const ProgramOptions& options);

}  // namespace korvel::tui
