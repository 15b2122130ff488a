#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "tui/model.h"
#include "tui/program.h"
#include "tui/update.h"

namespace korvel::tui::testing {

// A model as Run makes it: the inputs set, everything else zero.
inline model NewModel(std::string root, std::string jsonOut, std::string mdOut,
                      std::vector<std::string> globs = {"**/*"}, bool watchMode = false) {
  model m;
  m.rootPath = std::move(root);
  m.cfg.MaxConcurrency = 4;
  m.jsonOut = std::move(jsonOut);
  m.mdOut = std::move(mdOut);
  m.globs = std::move(globs);
  m.watchMode = watchMode;
  return m;
}

// The message a command yields, run on the caller's thread.
inline Msg RunNow(const Cmd& cmd) {
  return cmd ? cmd(std::stop_token{}) : Msg{};
}

// Runs a watcher's command on a thread of its own and calls `write` every 20 ms until the
// command yields (for 20 s at most); then stops the command and returns what it yielded.
inline Msg RunWhileWriting(const Cmd& cmd, const std::function<void()>& write) {
  std::atomic<bool> yielded = false;
  Msg msg;
  std::jthread runner([&](std::stop_token stop) {
    msg = cmd(stop);
    yielded = true;
  });
  korvel::testing::Eventually(
      [&] {
        write();
        return yielded.load();
      },
      std::chrono::seconds(20), std::chrono::milliseconds(20));
  runner.request_stop();
  runner.join();
  return msg;
}

// Drives the interactive mode's Init and Update without a terminal, as the program's loop
// does: every command on a thread of its own, its message handed to Update on the caller's
// thread, batches expanded, the quit command ending the run.
class AppLoop {
 public:
  explicit AppLoop(model& m) : m_(m) {}
  AppLoop(const AppLoop&) = delete;
  AppLoop& operator=(const AppLoop&) = delete;
  ~AppLoop() {
    stop_.request_stop();
    threads_.clear();
  }

  void Start() { Run(Init(m_)); }

  void Run(Cmd cmd) {
    if (!cmd) return;
    // The program ends as soon as Update returns the quit command.
    if (cmd.target_type() == Quit().target_type()) {
      quit = true;
      return;
    }
    threads_.emplace_back([this, cmd = std::move(cmd)] {
      Msg msg = cmd(stop_.get_token());
      if (!msg.has_value()) return;
      std::lock_guard lock(mu_);
      msgs_.push_back(std::move(msg));
      changed_.notify_all();
    });
  }

  // Hands messages to Update until `until` holds for the model or the program quits; false
  // when neither happened within the time limit.
  bool RunUntil(const std::function<bool(const model&)>& until,
                std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!until(m_)) {
      if (quit) return true;
      Msg msg;
      {
        std::unique_lock lock(mu_);
        if (!changed_.wait_until(lock, deadline, [this] { return !msgs_.empty(); })) return false;
        msg = std::move(msgs_.front());
        msgs_.pop_front();
      }
      Handle(msg);
    }
    return true;
  }

  bool RunToQuit(std::chrono::seconds limit = std::chrono::seconds(30)) {
    return RunUntil([](const model&) { return false; }, limit) && quit;
  }

  // Hands one message to Update as the loop does.
  void Handle(const Msg& msg) {
    if (const auto* batch = std::any_cast<BatchMsg>(&msg)) {
      for (const Cmd& cmd : batch->cmds) Run(cmd);
      return;
    }
    if (std::any_cast<QuitMsg>(&msg)) {
      quit = true;
      return;
    }
    Run(Update(m_, msg));
  }

  bool quit = false;

 private:
  model& m_;
  std::stop_source stop_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Msg> msgs_;
  std::vector<std::jthread> threads_;
};

}  // namespace korvel::tui::testing
