#pragma once

// The failure value of every platform call. `code` is what the program branches on; `message` is for log
// lines only (it never carries a secret); `system_code` keeps the operating system's own number for the
// failure (a Windows error code) where there is one, so that a log line can show it.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::platform {

enum class PlatformErrorCode {
  // The key, value, credential, toast or folder asked for does not exist.
  not_found,
  access_denied,
  // The system refused a parameter: a name or a secret over its size limit, a malformed name.
  invalid_argument,
  // The system could not read data it was handed: a malformed toast document.
  invalid_data,
  // The facility is not there or not ready.
  unavailable,
  // Any other failure of the system.
  failed,
};

struct PlatformError {
  PlatformErrorCode code = PlatformErrorCode::failed;
  std::string message;
  std::uint32_t system_code = 0;

  bool operator==(const PlatformError&) const = default;
};

// "not_found", "access_denied", ...
std::string_view to_string(PlatformErrorCode code);
// The error as one log text: "<code>: <message>".
std::string describe(const PlatformError& error);

}  // namespace quorvel::platform
