#pragma once

#include <unistd.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

// What every harness shares: the input as text, splitting it into fields, and the check that
// stops the run on a broken invariant (libFuzzer then keeps the input as a crash).
namespace korvel::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first separator and the text after it (all and nothing without one).
inline std::pair<std::string_view, std::string_view> SplitOnce(std::string_view s, char sep) {
  const std::size_t at = s.find(sep);
  if (at == std::string_view::npos) return {s, {}};
  return {s.substr(0, at), s.substr(at + 1)};
}

// Prints what broke and where, with the values involved, and aborts.
[[noreturn]] inline void Broken(std::string_view what, std::string_view detail,
                                std::source_location at) {
  std::fprintf(stderr, "%s:%u: invariant broken: %.*s\n", at.file_name(),
               static_cast<unsigned>(at.line()), static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void Require(bool ok, std::string_view what, std::string_view detail = {},
                    std::source_location at = std::source_location::current()) {
  if (!ok) Broken(what, detail, at);
}

// The same with the detail made only when the invariant breaks, for checks in loops.
template <std::invocable Detail>
void Require(bool ok, std::string_view what, Detail&& detail,
             std::source_location at = std::source_location::current()) {
  if (!ok) Broken(what, std::forward<Detail>(detail)(), at);
}

// The text with every byte outside printable ASCII as \xHH, for the messages.
inline std::string Quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out + "\"";
}

// Reads the parts of a structured input from its bytes, front to back; once they run out,
// every part is zero or empty, so any input describes a value.
class ByteReader {
 public:
  explicit ByteReader(std::string_view in) : in_(in) {}

  unsigned Byte() {
    if (in_.empty()) return 0;
    const auto b = static_cast<unsigned char>(in_.front());
    in_.remove_prefix(1);
    return b;
  }

  // Eight bytes, the lowest first.
  std::int64_t Integer() {
    std::uint64_t bits = 0;
    const std::size_t n = std::min(in_.size(), sizeof bits);
    std::memcpy(&bits, in_.data(), n);
    in_.remove_prefix(n);
    return static_cast<std::int64_t>(bits);
  }

  // A length byte (below maxLength) and that many bytes.
  std::string String(std::size_t maxLength) {
    const std::size_t wanted = Byte() % maxLength;
    const std::size_t n = std::min(wanted, in_.size());
    std::string s(in_.substr(0, n));
    in_.remove_prefix(n);
    return s;
  }

  bool Empty() const { return in_.empty(); }

 private:
  std::string_view in_;
};

// A directory of its own under the temporary directory for the harnesses whose entry point
// reads a file; removed when the run ends normally.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvel-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& Path() const { return path_; }

  // Replaces the file of that name with the content and returns its path.
  std::string Write(std::string_view name, std::string_view content) const {
    const std::string file = path_ + "/" + std::string(name);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return file;
  }

 private:
  std::string path_;
};

// Quoted, made only when asked for: the detail of a check that runs often.
inline auto QuotedLater(std::string_view s) {
  return [s] { return Quoted(s); };
}

}  // namespace korvel::fuzz
