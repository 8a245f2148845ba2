/*
 * Main-thread bodies of the incoming-call commands: both read the call's sid, pass it to the
 * notification module and answer null.
 */
#include "src/commands/call_commands.hpp"

#include "framework/args.hpp"
#include "src/notify/calls.hpp"

namespace quorvel::commands {

Outcome call_incoming(framework::Invocation& call) {
  auto sid = framework::args::text(call, "callSid");
  if (!sid) return bad_args(sid.error());
  if (auto shown = notify::call_incoming(call.app, *sid); !shown) return refuse(std::move(shown.error()));
  return Answer(nullptr);
}

Outcome call_ended(framework::Invocation& call) {
  auto sid = framework::args::text(call, "callSid");
  if (!sid) return bad_args(sid.error());
  // Unlike call_incoming, nothing here can refuse: once the sid reads, the answer is null.
  notify::call_ended(*sid);
  return Answer(nullptr);
}

}  // namespace quorvel::commands
