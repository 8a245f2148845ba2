#pragma once

// The error of every Drive operation: the service could not be reached (retried later), nobody is signed in
// (or the service refused the session), or a coded failure with its message.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::drive {

inline constexpr std::string_view kEngineLogTarget = "quorvel_desktop_lib::drive::engine";
inline constexpr std::string_view kApiLogTarget = "quorvel_desktop_lib::drive::engine::api";
// The lines of the Drive folder on this computer (its platform, host and downloads).
inline constexpr std::string_view kWindowsLogTarget = "quorvel_desktop_lib::drive::windows";

struct DriveError {
  enum class Kind { Offline, SignedOut, Drive };
  Kind kind = Kind::Offline;
  std::string code;     // Drive only
  std::string message;  // Drive only
  // Offline only: the service did answer, with a refusal or a reply of a shape no retry soon will change. A
  // job failing so is retried like one that found the service unreachable, but it is given up in the end.
  bool answered = false;

  static DriveError offline() { return {Kind::Offline, {}, {}, false}; }
  static DriveError unusable_answer() { return {Kind::Offline, {}, {}, true}; }
  static DriveError signed_out() { return {Kind::SignedOut, {}, {}, false}; }
  static DriveError drive(std::string code, std::string message) {
    return {Kind::Drive, std::move(code), std::move(message), false};
  }
  bool is(std::string_view drive_code) const { return kind == Kind::Drive && code == drive_code; }

  friend bool operator==(const DriveError&, const DriveError&) = default;
};

// "Offline", "SignedOut" or `Drive { code: "…", message: "…" }` with the texts quoted and escaped.
std::string drive_error_debug(const DriveError& error);
// The code a log line names: "offline", "signed_out" or the Drive code; "unusable_answer" for an Offline the
// service answered.
std::string_view drive_error_code(const DriveError& error);
// Whether an HTTP status refuses the request itself (a client error other than a timeout or a rate limit).
bool drive_status_refuses(uint16_t status);

}  // namespace quorvel::drive
