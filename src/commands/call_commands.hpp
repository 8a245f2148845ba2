#pragma once

// The incoming-call commands as the dispatcher calls them, on the main thread.

#include "framework/bridge.hpp"
#include "src/commands/outcome.hpp"

namespace quorvel::commands {

Outcome call_incoming(framework::Invocation& call);
Outcome call_ended(framework::Invocation& call);

}  // namespace quorvel::commands
