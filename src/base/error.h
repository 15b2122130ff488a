#pragma once

#include <expected>
#include <string>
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

}  // namespace korvel
