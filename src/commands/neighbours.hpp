#pragma once

// The commands whose bodies belong to other modules, as the dispatcher calls them: each reads its arguments
// in order, calls the owning module and answers.

#include "framework/bridge.hpp"
#include "src/commands/outcome.hpp"

namespace quorvel::commands {

// The event stream's status.
Outcome events_status(framework::Invocation& call);

}  // namespace quorvel::commands
