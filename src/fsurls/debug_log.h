#pragma once

#include <fmt/format.h>

#include <functional>
#include <string_view>
#include <utility>

namespace korvel::fsurls {

// Where discovery writes its debug lines. The caller decides once whether they are wanted,
// so that nothing below reads the environment; a default-made log is off.
class DebugLog {
 public:
  // Receives each whole line, its line feed included.
  using Sink = std::function<void(std::string_view line)>;

  DebugLog() = default;
  explicit DebugLog(Sink sink) : sink_(std::move(sink)) {}

  // Workflow-command lines on standard output when on, nothing when off.
  static DebugLog ToOutput(bool on);

  bool On() const { return static_cast<bool>(sink_); }

  template <typename... Args>
  void Line(fmt::format_string<Args...> format, Args&&... args) const {
    if (sink_) sink_(fmt::format(format, std::forward<Args>(args)...));
  }

  // "::debug:: <what>: <path>".
  void Path(std::string_view what, std::string_view path) const {
    Line("::debug:: {}: {}\n", what, path);
  }

 private:
  Sink sink_;
};

}  // namespace korvel::fsurls
