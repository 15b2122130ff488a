#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace korvel {

// The error of an operation that can fail: nothing but the text the user sees.
struct Error {
  std::string message;
};

template <class T>
using Expected = std::expected<T, Error>;

// Success without a value.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

// How the system's reason for a failure is written: as the C library words it ("No such
// file or directory"), or with a lower-case first letter for texts that continue a sentence.
enum class ReasonCase { kAsWritten, kLowerFirst };

// The error of a failed system call: "<op> <path>: <reason>", or "<op>: <reason>" without a
// path, the reason being the text of the errno value err.
Error SystemError(std::string_view op, std::string_view path, int err,
                  ReasonCase reasonCase = ReasonCase::kAsWritten);

}  // namespace korvel
