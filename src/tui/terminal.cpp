#include "tui/terminal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <wchar.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "base/files.h"
#include "base/text.h"
#include "base/utf8.h"
#include "tui/text_cells.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>

namespace korvel::tui {

ColorMode ChooseColorMode(int colors, std::string_view colorterm) {
  if (text::EqualFold(colorterm, "truecolor") || text::EqualFold(colorterm, "24bit")) {
    return ColorMode::kTrueColor;
  }
  return colors >= 256 ? ColorMode::kPalette256 : ColorMode::kPlain;
}

int Nearest256(Rgb color) {
  // The cube's six levels per channel, and the grey ramp 8, 18, ..., 238.
  static constexpr std::array<int, 6> kLevels{0, 95, 135, 175, 215, 255};
  const auto nearestLevel = [](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i) {
      if (std::abs(kLevels[static_cast<std::size_t>(i)] - v) <
          std::abs(kLevels[static_cast<std::size_t>(best)] - v)) {
        best = i;
      }
    }
    return best;
  };
  const auto distance = [&](int r, int g, int b) {
    return (r - color.r) * (r - color.r) + (g - color.g) * (g - color.g) +
           (b - color.b) * (b - color.b);
  };
  const int ri = nearestLevel(color.r), gi = nearestLevel(color.g), bi = nearestLevel(color.b);
  const int cubeDistance =
      distance(kLevels[static_cast<std::size_t>(ri)], kLevels[static_cast<std::size_t>(gi)],
               kLevels[static_cast<std::size_t>(bi)]);
  const int average = (color.r + color.g + color.b) / 3;
  const int greyIndex = std::clamp((average - 8 + 5) / 10, 0, 23);
  const int grey = 8 + 10 * greyIndex;
  if (distance(grey, grey, grey) < cubeDistance) return 232 + greyIndex;
  return 16 + 36 * ri + 6 * gi + bi;
}

std::optional<std::string> KeyText(unsigned code, bool isKeyCode) {
  if (isKeyCode) {
    switch (code) {
      case KEY_UP:
        return "up";
      case KEY_DOWN:
        return "down";
      case KEY_LEFT:
        return "left";
      case KEY_RIGHT:
        return "right";
      case KEY_SLEFT:
        return "shift+left";
      case KEY_SRIGHT:
        return "shift+right";
      case KEY_HOME:
        return "home";
      case KEY_END:
        return "end";
      case KEY_PPAGE:
        return "pgup";
      case KEY_NPAGE:
        return "pgdown";
      case KEY_IC:
        return "insert";
      case KEY_DC:
        return "delete";
      case KEY_BACKSPACE:
        return "backspace";
      case KEY_ENTER:
        return "enter";
      case KEY_BTAB:
        return "shift+tab";
      default:
        break;
    }
    if (code >= static_cast<unsigned>(KEY_F(1)) && code <= static_cast<unsigned>(KEY_F(12))) {
      return fmt::format("f{}", code - static_cast<unsigned>(KEY_F0));
    }
    return std::nullopt;
  }
  switch (code) {
    case 0:
      return "ctrl+@";
    case 9:
      return "tab";
    case 13:
      return "enter";
    case 27:
      return "esc";
    case 28:
      return "ctrl+\\";
    case 29:
      return "ctrl+]";
    case 30:
      return "ctrl+^";
    case 31:
      return "ctrl+_";
    case 127:
      return "backspace";
    default:
      break;
  }
  if (code < 27) return fmt::format("ctrl+{}", static_cast<char>('a' + code - 1));
  if (code >= 0x80 && code < 0xA0) return std::nullopt;  // C1 controls
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  std::string text;
  utf8::Append(text, static_cast<char32_t>(code));
  return text;
}

namespace {

// The write end of the pipe that signals are reported to. A signal handler can reach
// nothing but a global, and one terminal at a time owns it.
std::atomic<int> signalPipeWrite{-1};

void ReportSignal(int signal) {
  const int savedErrno = errno;
  const int fd = signalPipeWrite.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signal);
    if (write(fd, &byte, 1) < 0) {
      // A full pipe already holds a report that wakes the loop.
    }
  }
  errno = savedErrno;
}

constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGWINCH};

std::string ErrnoText(std::string_view what) {
  return SystemError(fmt::format("cannot prepare the terminal: {}", what), "", errno).message;
}

// Routes the signals to a pipe that the loop polls; puts the earlier handlers back when
// destroyed.
class SignalRelay {
 public:
  SignalRelay() = default;
  ~SignalRelay() {
    for (std::size_t i = 0; i < installed_; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    if (owner_) signalPipeWrite.store(-1);
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

  Status Install() {
    if (pipe2(fds_.data(), O_NONBLOCK | O_CLOEXEC) != 0) return Fail(ErrnoText("pipe"));
    int expected = -1;
    if (!signalPipeWrite.compare_exchange_strong(expected, fds_[1])) {
      return Fail("cannot prepare the terminal: it is already in use");
    }
    owner_ = true;
    struct sigaction action {};
    action.sa_handler = ReportSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (; installed_ < kSignals.size(); ++installed_) {
      if (sigaction(kSignals[installed_], &action, &previous_[installed_]) != 0) {
        return Fail(ErrnoText("sigaction"));
      }
    }
    return {};
  }

  int ReadFd() const { return fds_[0]; }

  std::vector<int> Drain() {
    std::vector<int> signals;
    std::array<unsigned char, 64> buffer{};
    for (;;) {
      const ssize_t n = read(fds_[0], buffer.data(), buffer.size());
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) signals.push_back(buffer[static_cast<std::size_t>(i)]);
    }
    return signals;
  }

 private:
  std::array<int, 2> fds_{-1, -1};
  bool owner_ = false;
  std::size_t installed_ = 0;
  std::array<struct sigaction, kSignals.size()> previous_{};
};

// ncursesw needs a UTF-8 character type to draw anything beyond ASCII: the user's locale
// when it is one, else C.UTF-8. This is a process-wide setting and stays.
void UseUtf8Locale() {
  if (setlocale(LC_CTYPE, "") != nullptr && std::string_view(nl_langinfo(CODESET)) == "UTF-8") {
    return;
  }
  setlocale(LC_CTYPE, "C.UTF-8");
}

bool IsControl(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

// A part of a frame drawn again in true colour after ncurses has drawn its approximation.
struct TrueColorRun {
  int row = 0;
  int col = 0;
  std::string text;
  Style style;
};

class NcursesTerminal final : public Terminal {
 public:
  NcursesTerminal() = default;
  ~NcursesTerminal() override {
    if (screen_ != nullptr) {
      endwin();
      delscreen(screen_);
      sigaction(SIGTSTP, &suspendBefore_, nullptr);
    }
  }
  NcursesTerminal(const NcursesTerminal&) = delete;
  NcursesTerminal& operator=(const NcursesTerminal&) = delete;

  Status Start(const ProgramOptions& options) {
    if (Status s = signals_.Install(); !s) return s;
    // The terminal's type, as ncurses reads it below: read where the terminal is prepared.
    const char* termVariable = std::getenv("TERM");
    const std::string term = termVariable != nullptr ? termVariable : "";
    if (term.empty()) return Fail("cannot prepare the terminal: TERM is not set");
    UseUtf8Locale();
    // ncurses handles SIGTSTP while it runs (leaving and re-entering the screen); its handler
    // must not outlive the screen.
    sigaction(SIGTSTP, nullptr, &suspendBefore_);
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) {
      return Fail(fmt::format("cannot prepare the terminal: unknown terminal type \"{}\"", term));
    }
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    leaveok(stdscr, TRUE);
    set_escdelay(25);  // an Alt chord arrives in one piece; a lone Esc needs no long wait
    curs_set(0);
    altScreen_ = options.altScreen;
    int colors = 0;
    if (has_colors() && start_color() == OK) {
      use_default_colors();
      colors = COLORS;
    }
    const char* colorterm = std::getenv("COLORTERM");
    colorMode_ = ChooseColorMode(colors, colorterm != nullptr ? colorterm : "");
    palette_ = colors >= 256 && COLOR_PAIRS > 256;
    return {};
  }

  std::vector<int> InputFds() const override { return {STDIN_FILENO, signals_.ReadFd()}; }

  std::vector<Msg> ReadInput() override {
    std::vector<Msg> input;
    for (int signal : signals_.Drain()) {
      if (signal == SIGWINCH) {
        input.emplace_back(Resize());
      } else {
        input.emplace_back(InterruptMsg{signal});
      }
    }
    ReadKeys(input);
    return input;
  }

  WindowSizeMsg Size() const override { return WindowSizeMsg{COLS, LINES}; }

  void Draw(const StyledText& frame) override {
    werase(stdscr);
    std::vector<TrueColorRun> runs;
    const auto rows = std::min(frame.lines.size(), static_cast<std::size_t>(std::max(LINES, 0)));
    for (std::size_t row = 0; row < rows; ++row) {
      DrawLine(static_cast<int>(row), frame.lines[row], runs);
    }
    wnoutrefresh(stdscr);
    doupdate();
    if (!altScreen_ && !leftAltScreen_) {
      // ncurses enters the alternate screen with its first update; leave it at once and
      // draw everything again on the normal screen.
      LeaveAlternateScreen();
      leftAltScreen_ = true;
      wrefresh(curscr);
    }
    WriteTrueColor(runs);
  }

 private:
  static void LeaveAlternateScreen() {
    char name[] = "rmcup";
    const char* leave = tigetstr(name);
    if (leave != nullptr && leave != reinterpret_cast<char*>(-1)) putp(leave);
    fflush(stdout);
  }

  void ReadKeys(std::vector<Msg>& input) {
    for (;;) {
      wint_t ch = 0;
      const int got = wget_wch(stdscr, &ch);
      if (got == ERR) return;
      const bool isKeyCode = got == KEY_CODE_YES;
      if (isKeyCode && ch == KEY_RESIZE) {
        input.emplace_back(Size());
        continue;
      }
      if (!isKeyCode && ch == 27) {
        // Esc followed at once by a key is that key with Alt held.
        wint_t next = 0;
        const int after = wget_wch(stdscr, &next);
        if (after == ERR) {
          input.emplace_back(KeyMsg{"esc"});
          return;
        }
        if (after == OK && (next == '[' || next == 'O')) {
          SkipUnknownSequence(next);
          continue;
        }
        if (auto key = KeyText(next, after == KEY_CODE_YES)) {
          input.emplace_back(KeyMsg{"alt+" + *key});
        }
        continue;
      }
      if (auto key = KeyText(ch, isKeyCode)) input.emplace_back(KeyMsg{*key});
    }
  }

  // A control sequence that ncurses did not recognise as a key (CSI parameters and a final
  // byte, or SS3 and one byte) is dropped whole, so that its letters never pass for keys.
  static void SkipUnknownSequence(wint_t introducer) {
    wint_t ch = 0;
    if (introducer == 'O') {
      wget_wch(stdscr, &ch);
      return;
    }
    while (wget_wch(stdscr, &ch) == OK && !(ch >= 0x40 && ch <= 0x7E)) {
    }
  }

  WindowSizeMsg Resize() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      resize_term(size.ws_row, size.ws_col);  // unlike resizeterm, queues no KEY_RESIZE
      clearok(curscr, TRUE);
    }
    return Size();
  }

  NCURSES_PAIRS_T PairFor(const Style& style) {
    if (!palette_) return 0;
    int color = -1;
    if (style.fgRgb) {
      color = Nearest256(*style.fgRgb);
    } else if (style.fg256 && *style.fg256 >= 0 && *style.fg256 < 256) {
      color = *style.fg256;
    }
    if (color < 0) return 0;
    auto& pair = pairs_[static_cast<std::size_t>(color)];
    if (pair == 0) {
      const auto number = static_cast<NCURSES_PAIRS_T>(color + 1);
      if (init_pair(number, static_cast<NCURSES_COLOR_T>(color), -1) == OK) pair = number;
    }
    return pair;
  }

  static attr_t AttributesOf(const Style& style) {
    attr_t attrs = A_NORMAL;
    if (style.bold) attrs |= A_BOLD;
    if (style.faint) attrs |= A_DIM;
    return attrs;
  }

  // Draws the line's glyphs from the left edge up to the right one. A glyph that ncurses
  // counts narrower than it is (a narrow character made emoji by U+FE0F) is drawn without
  // the selector and followed by a blank, so that ncurses, the terminal and the layout agree
  // on every position.
  void DrawLine(int row, const StyledLine& line, std::vector<TrueColorRun>& runs) {
    int col = 0;
    for (const Span& span : line) {
      const attr_t attrs = AttributesOf(span.style);
      const NCURSES_PAIRS_T pair = PairFor(span.style);
      TrueColorRun run{row, col, {}, span.style};
      bool full = false;
      for (const Glyph& glyph : Glyphs(span.text)) {
        if (glyph.width == 0) continue;
        full = col + glyph.width > COLS;
        if (full) break;
        run.text += DrawGlyph(row, col, glyph, attrs, pair);
        col += glyph.width;
      }
      if (colorMode_ == ColorMode::kTrueColor && span.style.fgRgb && !run.text.empty()) {
        runs.push_back(std::move(run));
      }
      if (full) return;
    }
  }

  // Returns the text as drawn, for the true-colour pass.
  std::string DrawGlyph(int row, int col, const Glyph& glyph, attr_t attrs, NCURSES_PAIRS_T pair) {
    std::u32string points = utf8::Decode(glyph.text);
    for (char32_t& cp : points) {
      if (IsControl(cp)) cp = 0xFFFD;
    }
    const int baseWidth = std::max(1, wcwidth(static_cast<wchar_t>(points.front())));
    const bool widenedBySelector = baseWidth < glyph.width;
    std::array<wchar_t, CCHARW_MAX + 1> chars{};
    std::size_t count = 0;
    std::string drawn;
    for (char32_t cp : points) {
      if (count == CCHARW_MAX || (count > 0 && widenedBySelector && cp == 0xFE0F)) continue;
      chars[count++] = static_cast<wchar_t>(cp);
      utf8::Append(drawn, cp);
    }
    cchar_t cell{};
    setcchar(&cell, chars.data(), attrs, pair, nullptr);
    mvwadd_wch(stdscr, row, col, &cell);
    for (int pad = baseWidth; pad < glyph.width; ++pad) {
      const std::array<wchar_t, 2> space{L' ', L'\0'};
      cchar_t blank{};
      setcchar(&blank, space.data(), attrs, pair, nullptr);
      mvwadd_wch(stdscr, row, col + pad, &blank);
      drawn += ' ';
    }
    return drawn;
  }

  // Draws the runs again with 24-bit colour sequences. The cursor and attributes that ncurses
  // left are saved and restored around them, so its idea of the screen stays true.
  static void WriteTrueColor(const std::vector<TrueColorRun>& runs) {
    if (runs.empty()) return;
    std::string out =
        "\x1b"
        "7";
    for (const TrueColorRun& run : runs) {
      const Rgb c = *run.style.fgRgb;
      out += fmt::format("\x1b[{};{}H\x1b[0{}{};38;2;{};{};{}m", run.row + 1, run.col + 1,
                         run.style.bold ? ";1" : "", run.style.faint ? ";2" : "", c.r, c.g, c.b);
      out += run.text;
    }
    out +=
        "\x1b[0m\x1b"
        "8";
    // A terminal that cannot take the colours keeps the plain ones ncurses drew.
    (void)files::WriteAll(STDOUT_FILENO, out, "standard output");
  }

  SignalRelay signals_;
  SCREEN* screen_ = nullptr;
  struct sigaction suspendBefore_ {};
  ColorMode colorMode_ = ColorMode::kPlain;
  bool palette_ = false;
  bool altScreen_ = true;
  bool leftAltScreen_ = false;
  std::array<NCURSES_PAIRS_T, 256> pairs_{};
};

}  // namespace

Expected<std::unique_ptr<Terminal>> OpenTerminal(const ProgramOptions& options) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    return Fail(std::string(kNotATerminal));
  }
  auto terminal = std::make_unique<NcursesTerminal>();
  if (Status started = terminal->Start(options); !started) return std::unexpected(started.error());
  return terminal;
}

}  // namespace korvel::tui
