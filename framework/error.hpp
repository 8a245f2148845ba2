#pragma once

// The framework's one error type: a failed window, web-view, menu, tray, event or state operation, with the
// text the program shows or logs. The shell turns it into its "internal" command error.

#include <expected>
#include <string>
#include <utility>

#include "platform/webview.hpp"

namespace quorvel::framework {

struct Error {
  std::string message;

  const std::string& display() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

inline Error from_platform(const platform::PlatformError& error) {
  return Error{error.message};
}

}  // namespace quorvel::framework
