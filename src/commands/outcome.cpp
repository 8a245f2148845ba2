/*
 * Turns an Outcome into the call's reply, and gives unexpected failures a logged, generic internal
 * refusal.
 */
#include "src/commands/outcome.hpp"

#include "base/log.hpp"

namespace quorvel::commands {

bool answer(const framework::Invocation& call, const Outcome& outcome) {
  if (outcome) return call.reply.resolve(*outcome);
  // Argument errors go out as a bare JSON string; everything else is a CommandError and goes out
  // serialized.
  if (const auto* args = std::get_if<ArgsError>(&outcome.error()))
    return call.reply.reject(framework::Json(args->text));
  return call.reply.reject(command_error_serialize(std::get<CommandError>(outcome.error())));
}

bool answer_unexpected(const framework::Invocation& call, std::string_view what) {
  log::warn(log::kRoot, "command {} failed: {}", call.key, what);
  return answer(call, refuse(error_code::kInternal, "Something went wrong in the Quorvel app. Try again."));
}

}  // namespace quorvel::commands
