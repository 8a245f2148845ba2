#pragma once

// The values a browser sign-in prepares and sends: the PKCE verifier, state and challenge, the device's name
// and system version, the address of the service's sign-in page, the device record of the code exchange, and
// the reading of what comes back (the callback's "error", the reply's text fields).

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/error.hpp"

namespace quorvel {

inline constexpr std::string_view kDefaultDeviceName = "Quorvel desktop";
inline constexpr std::string_view kFallbackRedirectUri = "quorvel://auth/callback";

// `count` bytes of the system's cryptographic random source as unpadded base64url (4n/3 characters, rounded
// up).
std::string random_base64url(std::size_t count);
// base64url of the SHA-256 digest of the verifier's text (43 characters).
std::string code_challenge(std::string_view verifier);
// True when equal; equal-length texts are compared byte for byte without an early exit.
bool constant_time_eq(std::string_view a, std::string_view b);

// The computer's physical DNS host name; "Quorvel desktop" when it cannot be read, is not valid text or is
// empty. Any thread.
std::string device_name();
// "windows {major}.{minor}.{build}", or "windows Unknown" when the version cannot be read. Any thread.
std::string device_os_version();
// {"appVersion", "deviceName", "installationId", "osVersion", "platform"}. Blocking (reads the installation
// id's file).
nlohmann::json device_record(std::string_view name);

struct BrowserSignIn {
  std::string redirect_uri;
  std::string state;
  std::string challenge;
  std::string device_name;
};
// "{api}/user/native-login" with client_id, redirect_uri, state, code_challenge, code_challenge_method and
// device_name form-encoded after any query the address has; none when that address does not parse.
std::expected<std::string, CommandError> sign_in_browser_url(std::string_view api_base_url,
                                                             const BrowserSignIn& values);

// The sign-in's answer to a callback's "error" value.
CommandError sign_in_callback_error(std::string_view error);
// "Sign-in didn't finish. Try again."
CommandError sign_in_failed_error();
// A JSON string's text, a number's JSON text, else (other kinds, a missing key, an object that is not one)
// the empty text.
std::string json_text_field(const nlohmann::json& object, std::string_view key);

}  // namespace quorvel
