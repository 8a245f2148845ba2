#pragma once

// The one error record every command of the web UI answers with when it fails: a fixed machine-readable code
// and a complete user-facing sentence. The sentence never carries the text of the error it came from; that
// text goes to the log only.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace quorvel {

struct CommandError {
  const char* code;  // one of the codes below; never built at run time
  std::string message;

  friend bool operator==(const CommandError& a, const CommandError& b) {
    return std::string_view(a.code) == b.code && a.message == b.message;
  }
};

namespace error_code {
inline constexpr const char* kCanceled = "canceled";
inline constexpr const char* kCompany = "company";
inline constexpr const char* kDownload = "download";
inline constexpr const char* kDriveStart = "drive_start";
inline constexpr const char* kInternal = "internal";
inline constexpr const char* kIo = "io";
inline constexpr const char* kKeyring = "keyring";
inline constexpr const char* kNoUpdate = "no_update";
inline constexpr const char* kNotAllowed = "not_allowed";
inline constexpr const char* kOffline = "offline";
inline constexpr const char* kShortcut = "shortcut";
inline constexpr const char* kSignIn = "sign_in";
inline constexpr const char* kSignedOut = "signed_out";
inline constexpr const char* kTimeout = "timeout";
}  // namespace error_code

CommandError command_error_new(const char* code, std::string_view message);
// "offline" with the one sentence every request that did not reach the service answers.
CommandError command_error_offline();

// {"code": ..., "message": ...}, in this order, nothing else.
nlohmann::ordered_json command_error_serialize(const CommandError& error);

// Conversions from the errors of the layers below. Each logs one warn line with the source's display text
// under "quorvel_desktop_lib::error" and answers a fixed code and sentence.
CommandError command_error_from_platform(std::string_view framework_error_text);
CommandError command_error_from_io(const std::error_code& error);
CommandError command_error_from_io(const std::filesystem::filesystem_error& error);
CommandError command_error_from_keyring(std::string_view credential_store_error_text);

}  // namespace quorvel
