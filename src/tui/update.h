#pragma once

#include "tui/model.h"
#include "tui/program.h"

// Init and Update of the interactive mode: pure functions of the model and a message, apart
// from the scans, watchers and result files they start.
namespace korvel::tui {

// Sets up the components, starts the first scan and returns the first commands.
Cmd Init(model& m);

// Folds one message into the model and returns the next command (empty for none).
Cmd Update(model& m, const Msg& msg);

// A one-second timer that yields a tickMsg with its firing time.
Cmd tickCmd();

}  // namespace korvel::tui
