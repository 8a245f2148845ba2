#pragma once

// What a command body gives back, and how it becomes the call's one answer: the result's JSON on success,
// the CommandError's object when the body failed, or the framework's text (a JSON string) when an argument
// could not be read.

#include <expected>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "framework/bridge.hpp"
#include "src/error.hpp"

namespace quorvel::commands {

using Answer = nlohmann::ordered_json;

// An argument that could not be read, with the framework's whole text ("invalid args `{}` for command `{}`:
// {}", or the calling window's absence). Not a CommandError: the page receives the text as a JSON string.
struct ArgsError {
  std::string text;
};

using Failure = std::variant<ArgsError, CommandError>;
using Outcome = std::expected<Answer, Failure>;

inline std::unexpected<Failure> bad_args(std::string text) {
  return std::unexpected(Failure(ArgsError{std::move(text)}));
}
inline std::unexpected<Failure> refuse(CommandError error) {
  return std::unexpected(Failure(std::move(error)));
}
inline std::unexpected<Failure> refuse(const char* code, std::string_view message) {
  return refuse(command_error_new(code, message));
}

// Answers `call` with `outcome`. Any thread. False when the call was answered before (nothing is sent).
bool answer(const framework::Invocation& call, const Outcome& outcome);

// The answer of a command that failed outside its own error handling (an exception left a task): logged at
// warn under "quorvel_desktop_lib" with the command's name and the text, answered "internal".
bool answer_unexpected(const framework::Invocation& call, std::string_view what);

}  // namespace quorvel::commands
