/*
 * Gives a DriveError its log forms, a quoted debug text or a short code, and tells which HTTP
 * statuses refuse a request outright.
 */
#include "src/drive/engine/error.hpp"

#include <fmt/format.h>

#include "base/json.hpp"

namespace quorvel::drive {

std::string drive_error_debug(const DriveError& error) {
  switch (error.kind) {
    case DriveError::Kind::Offline:
      return "Offline";
    case DriveError::Kind::SignedOut:
      return "SignedOut";
    case DriveError::Kind::Drive:
      break;
  }
  return fmt::format("Drive {{ code: {}, message: {} }}", base::debug_quoted(error.code),
                     base::debug_quoted(error.message));
}

std::string_view drive_error_code(const DriveError& error) {
  switch (error.kind) {
    case DriveError::Kind::Offline:
      // An Offline that the service answered gets its own code, so a log line can tell a refusal
      // from a service out of reach.
      return error.answered ? "unusable_answer" : "offline";
    case DriveError::Kind::SignedOut:
      return "signed_out";
    case DriveError::Kind::Drive:
      break;
  }
  return error.code;
}

bool drive_status_refuses(uint16_t status) {
  // For example, 404 refuses, while 408 and 429 do not.
  return status >= 400 && status <= 499 && status != 408 && status != 429;
}

}  // namespace quorvel::drive
