#include "tui/program.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <typeinfo>

#include "base/error.h"
#include "base/unique_fd.h"
#include "tui/terminal.h"

namespace korvel::tui {

namespace {

using Clock = std::chrono::steady_clock;

// A redraw at most this often, however fast messages arrive.
constexpr auto kFrameInterval = std::chrono::milliseconds(16);
// The longest stretch of queued messages handled before input is looked at again, so that
// keys are answered promptly under a flood of messages.
constexpr auto kBatchSlice = std::chrono::milliseconds(8);

// The commands that the loop carries out itself instead of on a thread.
struct QuitCmd {
  Msg operator()(std::stop_token) const { return QuitMsg{}; }
};
struct BatchCmd {
  std::vector<Cmd> cmds;
  Msg operator()(std::stop_token) const { return BatchMsg{cmds}; }
};

// A command ended with an exception; the loop ends with its text as the error.
struct CommandFailedMsg {
  std::string what;
};

// Messages from Send and from the command threads, with an eventfd that wakes the loop.
class Inbox {
 public:
  Inbox() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), error_(fd_.Valid() ? 0 : errno) {}
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  int Fd() const { return fd_.Get(); }
  int OpenError() const { return error_; }

  void Push(Msg msg) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    const bool wake = items_.empty();
    items_.push_back(std::move(msg));
    if (wake) Signal();
  }

  // Moves every waiting message to the end of `into`.
  void TakeAll(std::deque<Msg>& into) {
    std::lock_guard lock(mu_);
    std::uint64_t count = 0;
    if (fd_.Valid() && read(fd_.Get(), &count, sizeof count) < 0) {
      // Nothing to clear: the counter was already zero.
    }
    if (into.empty()) {
      into.swap(items_);
    } else {
      for (Msg& m : items_) into.push_back(std::move(m));
      items_.clear();
    }
  }

  // From now on messages are dropped.
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    items_.clear();
  }

 private:
  void Signal() {
    const std::uint64_t one = 1;
    if (fd_.Valid() && write(fd_.Get(), &one, sizeof one) < 0) {
      // The counter is only ever near zero, so it cannot overflow; nothing else can fail.
    }
  }

  const UniqueFd fd_;
  const int error_;
  std::mutex mu_;
  std::deque<Msg> items_;
  bool closed_ = false;
};

// Runs every command on a thread of its own; finished threads are joined as the loop goes,
// the rest are cancelled and joined when the runner stops.
class CommandRunner {
 public:
  explicit CommandRunner(Inbox& inbox) : inbox_(inbox) {}
  ~CommandRunner() { StopAll(); }
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  void Run(Cmd cmd) {
    Worker& worker = workers_.emplace_back();
    worker.thread = std::jthread([this, &worker, cmd = std::move(cmd)](std::stop_token stop) {
      Execute(cmd, stop);
      worker.done.store(true, std::memory_order_release);
    });
  }

  void Reap() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done.load(std::memory_order_acquire)) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Cancels every running command, then waits for all of them.
  void StopAll() {
    for (Worker& w : workers_) w.thread.request_stop();
    workers_.clear();
  }

 private:
  struct Worker {
    std::atomic<bool> done{false};
    std::jthread thread;
  };

  void Execute(const Cmd& cmd, std::stop_token stop) {
    try {
      Msg msg = cmd(stop);
      if (msg.has_value() && !stop.stop_requested()) inbox_.Push(std::move(msg));
    } catch (const std::exception& e) {
      inbox_.Push(CommandFailedMsg{e.what()});
    } catch (...) {
      inbox_.Push(CommandFailedMsg{"unknown exception"});
    }
  }

  Inbox& inbox_;
  std::list<Worker> workers_;
};

// One run of the loop: waits for input and messages, hands them to Update one at a time,
// starts the commands it returns and redraws after a batch, at most once per frame interval.
class Loop {
 public:
  Loop(Application& app, Terminal& terminal, Inbox& inbox, CommandRunner& runner,
       std::atomic<std::uint64_t>& redraws)
      : app_(app), terminal_(terminal), inbox_(inbox), runner_(runner), redraws_(redraws) {}

  Status Run() {
    backlog_.push_back(terminal_.Size());
    Start(app_.Init());
    std::vector<pollfd> fds{{inbox_.Fd(), POLLIN, 0}};
    for (int fd : terminal_.InputFds()) fds.push_back({fd, POLLIN, 0});
    while (!stopping_) {
      Wait(fds);
      ReadTerminal(fds);
      if (!stopping_ && (fds[0].revents & POLLIN) != 0) inbox_.TakeAll(backlog_);
      ProcessBacklog();
      runner_.Reap();
      if (!stopping_) MaybeDraw();
    }
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  void Wait(std::vector<pollfd>& fds) {
    timespec timeout{};
    timespec* limit = nullptr;  // none: wait for input
    if (!backlog_.empty()) {
      limit = &timeout;
    } else if (dirty_) {
      const auto left =
          std::max(Clock::duration::zero(), lastDraw_ + kFrameInterval - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      limit = &timeout;
    }
    for (pollfd& p : fds) p.revents = 0;
    if (ppoll(fds.data(), fds.size(), limit, nullptr) < 0 && errno != EINTR) {
      Fail(SystemError("waiting for input failed", "", errno).message);
    }
  }

  void ReadTerminal(const std::vector<pollfd>& fds) {
    bool readable = false;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        stopping_ = true;  // the terminal went away: end as on quit
        return;
      }
      readable = readable || (fds[i].revents & POLLIN) != 0;
    }
    if (!readable) return;
    for (Msg& msg : terminal_.ReadInput()) {
      if (stopping_) return;
      Dispatch(std::move(msg));
    }
  }

  void ProcessBacklog() {
    const auto until = Clock::now() + kBatchSlice;
    while (!stopping_ && !backlog_.empty()) {
      Msg msg = std::move(backlog_.front());
      backlog_.pop_front();
      Dispatch(std::move(msg));
      if (Clock::now() >= until) break;
    }
  }

  void Dispatch(Msg msg) {
    const std::type_info& type = msg.type();
    if (type == typeid(QuitMsg) || type == typeid(InterruptMsg)) {
      stopping_ = true;
    } else if (auto* batch = std::any_cast<BatchMsg>(&msg)) {
      for (Cmd& cmd : batch->cmds) Start(std::move(cmd));
    } else if (const auto* failed = std::any_cast<CommandFailedMsg>(&msg)) {
      Fail(fmt::format("a command of the terminal interface failed: {}", failed->what));
    } else {
      Start(app_.Update(msg));
      dirty_ = true;
    }
  }

  void Start(Cmd cmd) {
    if (!cmd) return;
    if (cmd.target<QuitCmd>() != nullptr) {
      stopping_ = true;
    } else if (auto* batch = cmd.target<BatchCmd>()) {
      std::vector<Cmd> cmds = std::move(batch->cmds);
      for (Cmd& c : cmds) Start(std::move(c));
    } else {
      runner_.Run(std::move(cmd));
    }
  }

  void MaybeDraw() {
    if (!dirty_) return;
    const auto now = Clock::now();
    if (now - lastDraw_ < kFrameInterval) return;
    terminal_.Draw(app_.View());
    lastDraw_ = now;
    dirty_ = false;
    redraws_.fetch_add(1, std::memory_order_relaxed);
  }

  void Fail(std::string message) {
    if (!error_) error_ = Error{std::move(message)};
    stopping_ = true;
  }

  Application& app_;
  Terminal& terminal_;
  Inbox& inbox_;
  CommandRunner& runner_;
  std::atomic<std::uint64_t>& redraws_;
  std::deque<Msg> backlog_;
  bool stopping_ = false;
  bool dirty_ = true;  // the first frame is drawn at once
  Clock::time_point lastDraw_ = Clock::now() - kFrameInterval;
  std::optional<Error> error_;
};

// Exceptions of the application's code end the run as an error; the callers' destructors
// restore the terminal and join the commands on the way.
template <class F>
Status Guarded(F&& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    return korvel::Fail(fmt::format("the terminal interface failed: {}", e.what()));
  } catch (...) {
    return korvel::Fail("the terminal interface failed: unknown exception");
  }
}

// Runs body(runner) and then cancels and waits for the commands still running. Whatever
// terminal the body opens is closed when it returns, so the screen is back before the wait.
template <class Body>
Status Serve(Inbox& inbox, Body&& body) {
  if (inbox.Fd() < 0) {
    return std::unexpected(
        SystemError("cannot create the loop's event descriptor", "", inbox.OpenError()));
  }
  CommandRunner runner(inbox);
  Status status = Guarded([&] { return body(runner); });
  inbox.Close();
  runner.StopAll();
  return status;
}

}  // namespace

Cmd Batch(std::vector<Cmd> cmds) {
  std::erase_if(cmds, [](const Cmd& c) { return !c; });
  if (cmds.empty()) return {};
  return BatchCmd{std::move(cmds)};
}

Cmd Quit() {
  return QuitCmd{};
}

Cmd Tick(std::chrono::nanoseconds after,
         std::function<Msg(std::chrono::system_clock::time_point)> fn) {
  return [after, fn = std::move(fn)](std::stop_token stop) -> Msg {
    std::mutex mu;
    std::condition_variable_any never;
    std::unique_lock lock(mu);
    never.wait_for(lock, stop, after, [] { return false; });
    if (stop.stop_requested()) return {};
    return fn(std::chrono::system_clock::now());
  };
}

struct Program::State {
  Inbox inbox;
  std::atomic<std::uint64_t> redraws{0};
};

Program::Program(Application& app, ProgramOptions options)
    : app_(app), options_(options), state_(std::make_unique<State>()) {}

Program::~Program() = default;

void Program::Send(Msg msg) {
  state_->inbox.Push(std::move(msg));
}

std::uint64_t Program::Redraws() const {
  return state_->redraws.load();
}

Status Program::Run(Terminal& terminal) {
  return Serve(state_->inbox, [&](CommandRunner& runner) {
    return Loop(app_, terminal, state_->inbox, runner, state_->redraws).Run();
  });
}

Status Program::Run() {
  return Serve(state_->inbox, [&](CommandRunner& runner) -> Status {
    Expected<std::unique_ptr<Terminal>> terminal = OpenTerminal(options_);
    if (!terminal) return std::unexpected(terminal.error());
    return Loop(app_, **terminal, state_->inbox, runner, state_->redraws).Run();
  });
}

Status RunProgram(Application& app, const ProgramOptions& options) {
  return Program(app, options).Run();
}

}  // namespace korvel::tui
