#pragma once

// The one entry of every command the web UI calls. The framework hands each call here after its access
// check; the name picks the command's route (src/commands/routes.hpp), which reads the arguments, runs the
// body and answers the call exactly once: before returning for commands run on the main thread, later from
// a runtime worker for commands run as tasks.

#include "framework/bridge.hpp"

namespace quorvel::commands {

// True when the call's name is one of the commands this program answers (the call is then answered, now or
// by the task it started); false otherwise, and the framework answers "Command {} not found". Main thread,
// once per call.
bool invoke_dispatch(framework::Invocation call);

}  // namespace quorvel::commands
