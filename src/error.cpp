/*
 * Builds the errors that commands answer the web UI with, each from a fixed code and a fixed
 * sentence, while the lower layer's text goes to a warn line under one log target.
 */
#include "src/error.hpp"

#include "base/log.hpp"

namespace quorvel {

namespace {
// Log target of every conversion's warn line.
constexpr std::string_view kTarget = "quorvel_desktop_lib::error";
}

CommandError command_error_new(const char* code, std::string_view message) {
  // The message is copied; `code` is kept as the same pointer.
  return CommandError{code, std::string(message)};
}

CommandError command_error_offline() {
  return command_error_new(error_code::kOffline,
                           "We couldn't reach Quorvel. Check your connection and try again.");
}

nlohmann::ordered_json command_error_serialize(const CommandError& error) {
  // ordered_json keeps the keys in insertion order, so "code" always comes before "message".
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = error.code;
  out["message"] = error.message;
  return out;
}

CommandError command_error_from_platform(std::string_view framework_error_text) {
  log::warn(kTarget, "framework error: {}", framework_error_text);
  // Every framework failure answers "internal"; the text logged above reaches only the log.
  return command_error_new(error_code::kInternal, "Something went wrong in the Quorvel app. Try again.");
}

CommandError command_error_from_io(const std::error_code& error) {
  log::warn(kTarget, "io error: {}", error.message());
  return command_error_new(error_code::kIo, "Quorvel couldn't read or write that file.");
}

// Both io overloads answer the same code and sentence; only the logged text differs.
CommandError command_error_from_io(const std::filesystem::filesystem_error& error) {
  log::warn(kTarget, "io error: {}", error.what());
  return command_error_new(error_code::kIo, "Quorvel couldn't read or write that file.");
}

CommandError command_error_from_keyring(std::string_view credential_store_error_text) {
  log::warn(kTarget, "keyring error: {}", credential_store_error_text);
  return command_error_new(error_code::kKeyring,
                           "Quorvel couldn't use your system's secure storage. Try again.");
}

}  // namespace quorvel
