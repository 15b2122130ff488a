#pragma once

#include <fmt/format.h>

#include <functional>
#include <string_view>
#include <utility>

namespace korvel::fsurls {

// Where discovery writes its debug lines. The caller decides once whether they are wanted,
// so that nothing below reads the environment; a default-made log is off. A log may also take
// only the lines that tell which rule skipped a path.
class DebugLog {
 public:
  // Receives each whole line, its line feed included.
  using Sink = std::function<void(std::string_view line)>;

  // Which lines a log with a sink writes.
  enum class Lines { kAll, kSkips };

  DebugLog() = default;
  explicit DebugLog(Sink sink, Lines lines = Lines::kAll) : sink_(std::move(sink)), lines_(lines) {}

  // Workflow-command lines on standard output: every line when `all`, else only the lines of
  // skipped paths when `skips`, else none.
  static DebugLog ToOutput(bool all, bool skips = false);

  bool On() const { return sink_ && lines_ == Lines::kAll; }

  // Whether the lines of skipped paths are written.
  bool SkipsOn() const { return static_cast<bool>(sink_); }

  template <typename... Args>
  void Line(fmt::format_string<Args...> format, Args&&... args) const {
    if (On()) sink_(fmt::format(format, std::forward<Args>(args)...));
  }

  // A line that names the rule that skipped a path: written by a log of those lines too.
  template <typename... Args>
  void Skip(fmt::format_string<Args...> format, Args&&... args) const {
    if (sink_) sink_(fmt::format(format, std::forward<Args>(args)...));
  }

  // "::debug:: <what>: <path>".
  void Path(std::string_view what, std::string_view path) const {
    Line("::debug:: {}: {}\n", what, path);
  }

 private:
  Sink sink_;
  Lines lines_ = Lines::kAll;
};

}  // namespace korvel::fsurls
