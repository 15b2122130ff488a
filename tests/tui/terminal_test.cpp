/*
 * Checks the mapping of key codes and colours as plain functions, then the real terminal inside
 * tmux. For the second part, the test binary starts itself again in a tmux pane, where a small
 * application logs its pid, window sizes and keys to a file. The outer test sends keys, resizes or
 * a signal and waits for the matching log lines. Once the child ends, it compares the terminal
 * settings saved before and after, and asks tmux about the screen and cursor.
 */
#include "tui/terminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/text.h"
#include "support/eventually.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "tui/program.h"

namespace korvel::tui {
namespace {

using korvel::testing::Eventually;
using korvel::testing::ReadFile;
using korvel::testing::TempDir;

// The flag tells characters from curses key codes, whose values are in octal here. Control
// characters become "ctrl+" and a letter, 1 being a and 26 being z, except those with a name of
// their own: 9 is "tab" rather than "ctrl+i", and 13 is "enter".
TEST(TerminalTest, KeyTextForms) {
  struct Case {
    unsigned code;
    bool isKeyCode;
    const char* text;
  };
  const Case cases[] = {
      {'q', false, "q"},    {'f', false, "f"},     {'r', false, "r"},         {'Q', false, "Q"},
      {3, false, "ctrl+c"}, {1, false, "ctrl+a"},  {26, false, "ctrl+z"},     {13, false, "enter"},
      {9, false, "tab"},    {27, false, "esc"},    {127, false, "backspace"}, {' ', false, " "},
      {0xE9, false, "é"},   {0x1F504, false, "🔄"}, {0403, true, "up"},  // KEY_UP
      {0402, true, "down"}, {0412, true, "f2"},    {0541, true, "shift+tab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyText(c.code, c.isKeyCode), std::optional<std::string>(c.text)) << c.text;
  }
  EXPECT_EQ(KeyText(0x85, false), std::nullopt);    // a C1 control
  EXPECT_EQ(KeyText(0631, true), std::nullopt);     // KEY_MOUSE
  EXPECT_EQ(KeyText(0xD800, false), std::nullopt);  // a lone surrogate
}

TEST(TerminalTest, ColorModeAndNearestPaletteCell) {
  // The text decides first, whatever its case and the number of colours. Without a match, 256
  // colours select the palette, while 16 or fewer give plain output.
  EXPECT_EQ(ChooseColorMode(256, "truecolor"), ColorMode::kTrueColor);
  EXPECT_EQ(ChooseColorMode(8, "24bit"), ColorMode::kTrueColor);
  EXPECT_EQ(ChooseColorMode(256, "TrueColor"), ColorMode::kTrueColor);
  EXPECT_EQ(ChooseColorMode(256, ""), ColorMode::kPalette256);
  EXPECT_EQ(ChooseColorMode(16, "yes"), ColorMode::kPlain);
  EXPECT_EQ(ChooseColorMode(0, ""), ColorMode::kPlain);

  // Cube cells are numbered 16 + 36r + 6g + b with steps from 0 to 5, so pure red is 16 + 180 =
  // 196.
  EXPECT_EQ(Nearest256(Rgb{0, 0, 0}), 16);
  EXPECT_EQ(Nearest256(Rgb{255, 255, 255}), 231);
  EXPECT_EQ(Nearest256(Rgb{255, 0, 0}), 196);
  // The ramp holds this grey exactly: cell 232 + 12 has level 8 + 10 * 12 = 128, while the nearest
  // cube level is 135.
  EXPECT_EQ(Nearest256(Rgb{128, 128, 128}), 244);    // the grey ramp beats the cube
  // The channels 90, 86 and 224 are nearest to the cube levels 95, 95 and 215, steps 1, 1 and 4:
  // 16 + 36 + 6 + 4 = 62.
  EXPECT_EQ(Nearest256(Rgb{0x5A, 0x56, 0xE0}), 62);  // the gradient's ends
  EXPECT_EQ(Nearest256(Rgb{0xEE, 0x6F, 0xF8}), 207);
}

// ---- the real terminal, driven through tmux

// Run only by the tmux test below (in a tmux pane, with KORVEL_TUI_CHILD naming a log file):
// logs its pid, every window size and every key, and quits on "q".
class KeyLogApp : public Application {
 public:
  explicit KeyLogApp(const std::string& path) : log_(path) {
    // Must stay the first line, since ChildPid reads the number from a fixed offset. Flushing each
    // line lets the outer process see it at once.
    log_ << "pid " << getpid() << std::endl;
  }
  Cmd Init() override { return {}; }
  Cmd Update(const Msg& msg) override {
    if (const auto* size = std::any_cast<WindowSizeMsg>(&msg)) {
      log_ << "size " << size->width << "x" << size->height << std::endl;
      last_ = "resized";
    } else if (const auto* key = std::any_cast<KeyMsg>(&msg)) {
      log_ << "key " << key->key << std::endl;
      last_ = key->key;
      if (key->key == "q") return Quit();
    }
    return {};
  }
  StyledText View() const override {
    return Inset(JoinVertical({Text(" Keys ", Bold()), Text("last: " + last_),
                               Text("✅ ❌ 🔄 📄 ⚙️  wide"), Text("press q", Faint())}));
  }

 private:
  std::ofstream log_;
  std::string last_;
};

// The DISABLED_ prefix keeps this out of ordinary runs; the pane's script enables it by flag and
// filter. The skip covers a run of all disabled tests without the variable.
TEST(RealTerminalTest, DISABLED_Child) {
  const char* child = std::getenv("KORVEL_TUI_CHILD");
  const std::string log = child != nullptr ? child : "";
  if (log.empty()) GTEST_SKIP() << "runs inside the tmux test only";
  KeyLogApp app(log);
  const Status status = RunProgram(app, ProgramOptions{});
  ASSERT_TRUE(status) << status.error().message;
}

// One tmux server of its own, with one pane that runs the child between two snapshots of the
// terminal's settings, and then stays open.
class TmuxPane {
 public:
  TmuxPane() {
    // The child is this same executable, found through /proc and therefore independent of how the
    // test was started.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    // The file rc is renamed into place last, so once it exists, both the exit status and the
    // second settings snapshot are complete. The final sleep keeps the pane open for queries after
    // the child has ended.
    std::ofstream(dir_ / "pane.sh")
        << "cd '" << dir_.Str() << "'\n"
        << "stty -a > before\n"
        << "KORVEL_TUI_CHILD=keys.log '" << self
        << "' --gtest_also_run_disabled_tests --gtest_filter=RealTerminalTest.DISABLED_Child\n"
        << "echo $? > rc.tmp && stty -a > after && mv rc.tmp rc\n"
        << "exec sleep 600\n";
    // The process id gives the server a socket name of its own, apart from the user's tmux and
    // from other test processes running at the time.
    socket_ = "korvel-tui-" + std::to_string(getpid());
    started_ = Tmux("new-session -d -x 60 -y 15 'sh " + (dir_ / "pane.sh") + "'") == 0;
  }
  // Runs before the members are destroyed, so the server is told to end before its directory is
  // removed.
  ~TmuxPane() { Tmux("kill-server"); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  bool Started() const { return started_; }
  // Returns the status from std::system, 0 for success. TMUX is unset so that the call also works
  // when the tests themselves run inside tmux.
  int Tmux(const std::string& args) const {
    return std::system(
        ("env -u TMUX tmux -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
  }
  // Has tmux expand a format for the pane and returns the trimmed text, or an empty string if the
  // command fails.
  std::string Display(const std::string& format) const {
    const std::string out = dir_ / "display";
    const std::string command =
        "env -u TMUX tmux -L " + socket_ + " display -p '" + format + "' > " + out;
    if (std::system(command.c_str()) != 0) return "";
    return std::string(text::TrimSpace(ReadFile(out)));
  }
  std::string Log() const { return ReadFile(dir_ / "keys.log"); }
  // The added newline keeps a half-written line, or a longer line that starts the same, from
  // matching.
  bool LogHas(const std::string& line) const {
    return Eventually([&] { return Log().find(line + "\n") != std::string::npos; }, kPatience,
                      kEvery);
  }
  bool Ended() const {
    return Eventually([&] { return std::filesystem::exists(dir_ / "rc"); }, kPatience, kEvery);
  }
  std::string ExitStatus() const { return std::string(text::TrimSpace(ReadFile(dir_ / "rc"))); }
  // The modes are as before; the first line, with the window's size, is left out.
  bool SettingsRestored() const {
    // A text without a newline is compared whole, because npos + 1 wraps to 0.
    const auto modes = [](const std::string& stty) { return stty.substr(stty.find('\n') + 1); };
    return modes(ReadFile(dir_ / "before")) == modes(ReadFile(dir_ / "after"));
  }
  // Needs the pid line in the log already, so callers first wait for a later line such as the
  // window size.
  pid_t ChildPid() const {
    const std::string log = Log();
    return static_cast<pid_t>(std::atoi(log.c_str() + std::string("pid ").size()));
  }

 private:
  static constexpr std::chrono::seconds kPatience{20};
  static constexpr std::chrono::milliseconds kEvery{20};

  TempDir dir_;
  std::string socket_;
  bool started_ = false;
};

bool HaveTmux() {
  return std::system("tmux -V >/dev/null 2>&1") == 0;
}

TEST(RealTerminalTest, KeysResizeAndQuitThenTheTerminalIsRestored) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TmuxPane pane;
  ASSERT_TRUE(pane.Started());
  // The size line also shows that the application is running, so keys sent from here on reach it
  // and not the shell.
  ASSERT_TRUE(pane.LogHas("size 60x15")) << pane.Log();
  EXPECT_EQ(pane.Display("#{alternate_on} #{cursor_flag}"), "1 0");  // full screen, no cursor

  pane.Tmux("send-keys M-q");
  ASSERT_TRUE(pane.LogHas("key alt+q")) << pane.Log();
  // If the tail of the sequence were taken for a plain "q", the application would quit here and
  // the next wait would fail.
  pane.Tmux("send-keys -H 1b 5b 39 39 71");  // an unknown sequence "ESC [ 9 9 q": no key
  pane.Tmux("send-keys C-c");
  ASSERT_TRUE(pane.LogHas("key ctrl+c")) << pane.Log();
  pane.Tmux("resize-window -x 50 -y 12");
  ASSERT_TRUE(pane.LogHas("size 50x12")) << pane.Log();
  pane.Tmux("send-keys f q");
  ASSERT_TRUE(pane.Ended()) << pane.Log();

  // Starting at the first size line drops the pid, which differs on each run. The exact match also
  // proves that the unknown sequence logged nothing.
  EXPECT_EQ(pane.Log().substr(pane.Log().find("size 60x15")),
            "size 60x15\nkey alt+q\nkey ctrl+c\nsize 50x12\nkey f\nkey q\n");
  EXPECT_EQ(pane.ExitStatus(), "0");
  EXPECT_TRUE(pane.SettingsRestored());
  EXPECT_EQ(pane.Display("#{alternate_on} #{cursor_flag}"), "0 1");
}

TEST(RealTerminalTest, SigtermEndsTheProgramAsAQuitAndRestoresTheTerminal) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  TmuxPane pane;
  ASSERT_TRUE(pane.Started());
  ASSERT_TRUE(pane.LogHas("size 60x15")) << pane.Log();
  // A pid of 0 would make kill signal the test's own process group, so the test stops here unless
  // the number is positive.
  ASSERT_GT(pane.ChildPid(), 0);
  ASSERT_EQ(kill(pane.ChildPid(), SIGTERM), 0);
  ASSERT_TRUE(pane.Ended()) << pane.Log();
  EXPECT_EQ(pane.ExitStatus(), "0");  // RunProgram returned normally
  EXPECT_TRUE(pane.SettingsRestored());
  // The alternate screen is off and the cursor visible again, as after quitting by key.
  EXPECT_EQ(pane.Display("#{alternate_on} #{cursor_flag}"), "0 1");
}

}  // namespace
}  // namespace korvel::tui
