#pragma once

#include "tui/model.h"
#include "tui/styled_text.h"

// The screen of the interactive mode and its log view.
namespace korvel::tui {

// Puts the newest lines of the log (failure lines only when showFail is set) into the
// viewport, scrolled to its bottom.
void refreshViewport(model& m);

// The live layout while a check run is in progress, the summary layout once it has ended.
StyledText View(const model& m);

}  // namespace korvel::tui
