/*
 * Turns a PlatformErrorCode into its fixed lower-case name, and a whole error into one log text of
 * the form "<code>: <message>".
 */
#include "platform/error.hpp"

namespace quorvel::platform {

std::string_view to_string(PlatformErrorCode code) {
  switch (code) {
    case PlatformErrorCode::not_found:
      return "not_found";
    case PlatformErrorCode::access_denied:
      return "access_denied";
    case PlatformErrorCode::invalid_argument:
      return "invalid_argument";
    case PlatformErrorCode::invalid_data:
      return "invalid_data";
    case PlatformErrorCode::unavailable:
      return "unavailable";
    case PlatformErrorCode::failed:
      return "failed";
  }
  // A value outside the listed enumerators, which an enum class can hold after a cast, is named
  // "failed".
  return "failed";
}

// When the message is empty the text is the code name alone; e.g. {not_found, "no such key"} gives
// "not_found: no such key", while {unavailable, ""} gives "unavailable".
std::string describe(const PlatformError& error) {
  std::string text(to_string(error.code));
  if (!error.message.empty()) {
    text += ": ";
    text += error.message;
  }
  return text;
}

}  // namespace quorvel::platform
