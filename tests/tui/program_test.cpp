/*
 * Runs the event loop against an in-memory terminal and checks how messages, commands, redraws and
 * shutdown interact. A scripted application supplies Init, Update and View and records what Update
 * receives. Helper threads send messages or press keys while Run occupies the test's own thread,
 * and the record is examined after Run returns. Many scripts end the loop with the quit command
 * once the expected messages have arrived, so a lost message would leave the run waiting.
 */
#include "tui/program.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "tui/fake_terminal.h"
#include "tui/terminal.h"

namespace korvel::tui {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using testing::FakeTerminal;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// An application made of three functions; it records every message it is given. Update and
// View run on the loop thread, the test reads the record after the run.
class ScriptApp : public Application {
 public:
  // A function left empty has a default: Init and Update then return no command, and View returns
  // a fixed text.
  std::function<Cmd()> init;
  std::function<Cmd(const Msg&)> update;
  std::function<StyledText()> view;
  std::vector<Msg> seen;

  Cmd Init() override { return init ? init() : Cmd{}; }
  Cmd Update(const Msg& msg) override {
    seen.push_back(msg);
    return update ? update(msg) : Cmd{};
  }
  StyledText View() const override { return view ? view() : Text("view"); }

  // Picks the recorded messages whose stored type is exactly T, in the order Update received them.
  template <class T>
  std::vector<T> SeenOf() const {
    std::vector<T> out;
    for (const Msg& m : seen) {
      if (const T* v = std::any_cast<T>(&m)) out.push_back(*v);
    }
    return out;
  }
};

// The command holds its own copy of the message and returns a copy, so it can be run more than
// once.
Cmd Yield(Msg msg) {
  return [msg](std::stop_token) { return msg; };
}

bool IsKey(const Msg& msg, std::string_view key) {
  const auto* k = std::any_cast<KeyMsg>(&msg);
  return k != nullptr && k->key == key;
}

// A command that blocks until the program cancels it, and says so.
Cmd BlockUntilCancelled(std::atomic<int>& returned) {
  return [&returned](std::stop_token stop) -> Msg {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate never holds, so the wait ends only when a stop is requested. The mutex and
    // condition variable are local because no other thread needs to notify them.
    cv.wait(lock, stop, [] { return false; });
    ++returned;
    return std::string("late");
  };
}

// The producer may send before Run has begun, so early messages have to be kept, yet the window
// size must still come first. The run quits at 999, the last number sent, so all 1000 are recorded
// if the order is kept.
TEST(ProgramTest, SizeComesFirstThenSentMessagesInOrder) {
  FakeTerminal terminal(100, 30);
  ScriptApp app;
  Program program(app);
  app.update = [](const Msg& m) -> Cmd {
    const auto* n = std::any_cast<int>(&m);
    return n != nullptr && *n == 999 ? Quit() : Cmd{};
  };
  std::jthread producer([&] {
    for (int i = 0; i < 1000; ++i) program.Send(i);
  });
  ASSERT_TRUE(program.Run(terminal));

  ASSERT_FALSE(app.seen.empty());
  const auto* size = std::any_cast<WindowSizeMsg>(&app.seen.front());
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->width, 100);
  EXPECT_EQ(size->height, 30);
  std::vector<int> numbers = app.SeenOf<int>();
  ASSERT_EQ(numbers.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(numbers[static_cast<std::size_t>(i)], i);
}

TEST(ProgramTest, InitCommandMessageReachesUpdate) {
  FakeTerminal terminal;
  ScriptApp app;
  app.init = [] { return Yield(std::string("hello")); };
  app.update = [](const Msg& m) -> Cmd { return m.type() == typeid(std::string) ? Quit() : Cmd{}; };
  ASSERT_TRUE(Program(app).Run(terminal));
  EXPECT_THAT(app.SeenOf<std::string>(), ElementsAre("hello"));
}

// The nested batches hold three commands that yield 1, 2 and 3; the empty command and the one
// without a message add nothing. Commands may finish in any order, so the comparison ignores it. A
// batch with nothing to run is itself an empty command.
TEST(ProgramTest, BatchRunsEveryCommandAndDropsEmptyOnes) {
  FakeTerminal terminal;
  ScriptApp app;
  app.init = [] {
    return Batch({Yield(1), Cmd{}, Batch({Yield(2), Yield(3)}), Batch({}), [](std::stop_token) {
                    return Msg{};  // a command that yields nothing
                  }});
  };
  int count = 0;
  app.update = [&](const Msg& m) -> Cmd {
    if (m.type() == typeid(int) && ++count == 3) return Quit();
    return {};
  };
  ASSERT_TRUE(Program(app).Run(terminal));
  EXPECT_THAT(app.SeenOf<int>(), UnorderedElementsAre(1, 2, 3));
  EXPECT_TRUE(Batch({}) == nullptr);
  EXPECT_TRUE(Batch({Cmd{}, Cmd{}}) == nullptr);
}

// Here the batch is a message that a command yields, not a command that Init returns. The loop
// handles it, and the quit message as well, without passing either to Update.
TEST(ProgramTest, BatchMessageFromACommandStartsItsCommands) {
  FakeTerminal terminal;
  ScriptApp app;
  app.init = [] { return Yield(BatchMsg{{Yield(7), Yield(8)}}); };
  int count = 0;
  app.update = [&](const Msg& m) -> Cmd {
    if (m.type() == typeid(int) && ++count == 2) return Yield(QuitMsg{});
    return {};
  };
  ASSERT_TRUE(Program(app).Run(terminal));
  EXPECT_THAT(app.SeenOf<int>(), UnorderedElementsAre(7, 8));
  EXPECT_TRUE(app.SeenOf<BatchMsg>().empty());
  EXPECT_TRUE(app.SeenOf<QuitMsg>().empty());
}

struct Fired {
  std::chrono::system_clock::time_point at;
};
struct Done {};

// The second tick, at 300 ms, keeps the run going long after the first is due at 20 ms, so a
// repeated firing of the first would be recorded too.
TEST(ProgramTest, TickFiresOnceAfterItsDelayWithTheFiringTime) {
  FakeTerminal terminal;
  ScriptApp app;
  const auto issued = std::chrono::system_clock::now();
  app.init = [] {
    return Batch({Tick(milliseconds(20), [](auto at) -> Msg { return Fired{at}; }),
                  Tick(milliseconds(300), [](auto) -> Msg { return Done{}; })});
  };
  bool fired = false, done = false;
  app.update = [&](const Msg& m) -> Cmd {
    fired = fired || m.type() == typeid(Fired);
    done = done || m.type() == typeid(Done);
    return fired && done ? Quit() : Cmd{};
  };
  ASSERT_TRUE(Program(app).Run(terminal));
  const std::vector<Fired> ticks = app.SeenOf<Fired>();
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_GE(ticks[0].at - issued, milliseconds(20));
}

// The token is already stopped before the command runs, so the one-hour delay must not be waited
// out and the callback's message must not appear.
TEST(ProgramTest, CancelledTickYieldsNothingAtOnce) {
  std::stop_source stop;
  stop.request_stop();
  const Cmd tick = Tick(std::chrono::hours(1), [](auto) -> Msg { return Done{}; });
  EXPECT_FALSE(tick(stop.get_token()).has_value());
}

// Shutdown has two parts here: Update answers the key while the commands still block, then Run
// cancels them and waits for them. Of the three keys only x and q reach Update, since nothing is
// delivered after the quit command.
TEST(ProgramTest, QuitEndsTheLoopCancelsAndJoinsBlockedCommands) {
  FakeTerminal terminal;
  ScriptApp app;
  std::atomic<int> returned{0};
  app.init = [&] {
    std::vector<Cmd> blocked;
    for (int i = 0; i < 20; ++i) blocked.push_back(BlockUntilCancelled(returned));
    return Batch(std::move(blocked));
  };
  // The key is answered although twenty commands are blocked.
  app.update = [](const Msg& m) -> Cmd { return IsKey(m, "q") ? Quit() : Cmd{}; };
  std::jthread presser([&] {
    // The first frame shows that the loop is running, so the keys arrive during the run and not
    // before it.
    terminal.WaitForFrame([](const std::string&) { return true; });
    terminal.PressKey("x");
    terminal.PressKey("q");
    terminal.PressKey("after quit");
  });
  ASSERT_TRUE(Program(app).Run(terminal));
  EXPECT_EQ(returned.load(), 20);  // every command had returned before Run did
  const std::vector<KeyMsg> keys = app.SeenOf<KeyMsg>();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].key, "q");
  EXPECT_TRUE(app.SeenOf<std::string>().empty());  // late messages of cancelled commands
}

// No real signal is raised; the terminal delivers the interrupt as input. The blocked command must
// have returned by the end of the run, just as after a quit.
TEST(ProgramTest, InterruptEndsLikeQuitWithoutTheApplicationSeeingIt) {
  FakeTerminal terminal;
  ScriptApp app;
  std::atomic<int> returned{0};
  app.init = [&] { return BlockUntilCancelled(returned); };
  std::jthread signaller([&] {
    terminal.WaitForFrame([](const std::string&) { return true; });
    terminal.Interrupt(SIGTERM);
  });
  ASSERT_TRUE(Program(app).Run(terminal));
  EXPECT_EQ(returned.load(), 1);
  EXPECT_TRUE(app.SeenOf<InterruptMsg>().empty());
}

// Update sees two sizes: the initial 80 by 24, which does not end the run, and then 8 by 3, which
// does.
TEST(ProgramTest, ResizeReachesUpdateAsWindowSize) {
  FakeTerminal terminal(80, 24);
  ScriptApp app;
  app.update = [](const Msg& m) -> Cmd {
    const auto* size = std::any_cast<WindowSizeMsg>(&m);
    return size != nullptr && size->width == 8 ? Quit() : Cmd{};
  };
  std::jthread resizer([&] {
    terminal.WaitForFrame([](const std::string&) { return true; });
    terminal.Resize(8, 3);
  });
  ASSERT_TRUE(Program(app).Run(terminal));
  const std::vector<WindowSizeMsg> sizes = app.SeenOf<WindowSizeMsg>();
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[1].width, 8);
  EXPECT_EQ(sizes[1].height, 3);
}

// Update writes count and View reads it, both on the loop thread, so it needs no lock. The test
// itself reads it only after Run has returned.
TEST(ProgramTest, RedrawsAreCoalescedAndTheLastStateIsDrawn) {
  FakeTerminal terminal;
  ScriptApp app;
  Program program(app);
  int count = 0;
  app.update = [&](const Msg& m) -> Cmd {
    if (m.type() == typeid(int)) ++count;
    return IsKey(m, "q") ? Quit() : Cmd{};
  };
  app.view = [&] { return Text("count " + std::to_string(count)); };
  constexpr int kMessages = 10'000;
  std::jthread producer([&] {
    for (int i = 0; i < kMessages; ++i) program.Send(i);
    // Quitting waits for the frame with the final count, so that frame has been drawn before the
    // run can end.
    terminal.WaitForFrame([](const std::string& f) { return f == "count 10000"; });
    terminal.PressKey("q");
  });
  ASSERT_TRUE(program.Run(terminal));
  EXPECT_EQ(count, kMessages);
  EXPECT_EQ(terminal.LastFrame(), "count 10000");
  // One draw for each message would make 10,000; fewer than 1,000 shows that many messages share a
  // redraw.
  EXPECT_LT(terminal.Draws(), static_cast<std::uint64_t>(kMessages / 10));
  EXPECT_EQ(program.Redraws(), terminal.Draws());
}

TEST(ProgramTest, MessagesSentAfterTheRunAreDropped) {
  FakeTerminal terminal;
  ScriptApp app;
  Program program(app);
  app.init = [] { return Quit(); };
  ASSERT_TRUE(program.Run(terminal));
  program.Send(1);  // nothing to receive it; must neither crash nor block
  EXPECT_TRUE(app.SeenOf<int>().empty());
}

// An exception from the loop's own call to Update and one from a command must both come back as an
// error status with the original text. The first is thrown as soon as Update receives a message,
// which is the initial window size at the latest.
TEST(ProgramTest, ExceptionsOfUpdateOrOfACommandEndTheRunWithAnError) {
  {
    FakeTerminal terminal;
    ScriptApp app;
    app.update = [](const Msg&) -> Cmd { throw std::runtime_error("update broke"); };
    const Status status = Program(app).Run(terminal);
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message, HasSubstr("update broke"));
  }
  {
    FakeTerminal terminal;
    ScriptApp app;
    app.init = [] {
      return [](std::stop_token) -> Msg { throw std::runtime_error("command broke"); };
    };
    const Status status = Program(app).Run(terminal);
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message, HasSubstr("command broke"));
  }
}

// Replaces standard input with the read end of a pipe for the life of the object.
class StdinFromPipe {
 public:
  // The original input is duplicated first so that it can be put back. After dup2, descriptor 0
  // refers to the pipe's read end by itself, so both pipe descriptors can be closed. With the
  // write end closed, a read finds the end of input instead of blocking.
  StdinFromPipe() {
    saved_ = dup(STDIN_FILENO);
    int fds[2];
    if (pipe(fds) == 0) {
      dup2(fds[0], STDIN_FILENO);
      close(fds[0]);
      close(fds[1]);
    }
  }
  ~StdinFromPipe() {
    // dup2 closes the pipe and puts the saved input back on descriptor 0 in one step; the spare
    // duplicate is then closed.
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  StdinFromPipe(const StdinFromPipe&) = delete;
  StdinFromPipe& operator=(const StdinFromPipe&) = delete;

 private:
  int saved_ = -1;
};

// A pipe is not a TTY, so the run is refused whatever standard output is. The refusal comes before
// Init is called, so no command of the application has been started.
TEST(ProgramTest, WithoutATerminalRunFailsClearlyAndNeverStarts) {
  StdinFromPipe notATerminal;
  ScriptApp app;
  bool initCalled = false;
  app.init = [&] {
    initCalled = true;
    return Cmd{};
  };
  const Status status = RunProgram(app, ProgramOptions{});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message,
            "korvel run needs an interactive terminal (standard input and output must be a TTY)");
  EXPECT_FALSE(initCalled);
}

}  // namespace
}  // namespace korvel::tui
