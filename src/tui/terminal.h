#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tui/message.h"
#include "tui/styled_text.h"

// The terminal as the loop sees it, and its ncursesw implementation.
namespace korvel::tui {

// Ends the loop as a quit would: a signal arrived (SIGINT, SIGTERM, SIGHUP) or the terminal
// went away. The application never sees it.
struct InterruptMsg {
  int signal = 0;
};

// What the loop needs of a terminal. The loop thread is the only caller.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Descriptors that become readable when input waits: keys, a resize, a signal.
  virtual std::vector<int> InputFds() const = 0;
  // What has arrived, without waiting: KeyMsg, WindowSizeMsg and InterruptMsg values in order.
  virtual std::vector<Msg> ReadInput() = 0;
  virtual WindowSizeMsg Size() const = 0;
  // Replaces the screen's content with the frame, cut to the screen's size.
  virtual void Draw(const StyledText& frame) = 0;
};

// How colours are drawn: as 24-bit SGR sequences when COLORTERM says "truecolor" or "24bit",
// else as the nearest cell of the 256-colour palette when the terminal has 256 colours, else
// not at all.
enum class ColorMode { kPlain, kPalette256, kTrueColor };
ColorMode ChooseColorMode(int colors, std::string_view colorterm);

// The palette index (16..255: the 6x6x6 cube or the grey ramp) nearest to the colour.
int Nearest256(Rgb color);

// The text form of a key as ncurses reads it (a character, or a key code when isKeyCode):
// "q", "ctrl+c", "enter", "up", ... ; nothing for keys without a name.
std::optional<std::string> KeyText(unsigned code, bool isKeyCode);

inline constexpr std::string_view kNotATerminal =
    "korvel run needs an interactive terminal (standard input and output must be a TTY)";

// Takes over the process's terminal: checks that standard input and output are terminals,
// enters raw mode (and the alternate screen when asked), hides the cursor and routes SIGINT,
// SIGTERM, SIGHUP (as InterruptMsg) and SIGWINCH (as WindowSizeMsg) to the input. Destroying
// the terminal puts everything back; a failed start leaves nothing changed.
Expected<std::unique_ptr<Terminal>> OpenTerminal(const ProgramOptions& options);

}  // namespace korvel::tui
