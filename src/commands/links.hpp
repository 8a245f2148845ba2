#pragma once

// Sending the user out of the application: a web or e-mail link in the default program, or one of two pages
// of the system's settings. Only these targets are ever handed to the system, and never with a program
// named to open them.

#include "framework/bridge.hpp"
#include "src/commands/outcome.hpp"

namespace quorvel::commands {

// Argument "url" (text): an absolute https or mailto URL, opened in its normalised form. Anything else is
// "not_allowed"; an opener that refuses is "internal". Main thread.
Outcome open_external(framework::Invocation& call);
// Argument "pane" (text): "notifications" or "microphone", exactly. Another pane is "not_allowed"; an opener
// that refuses is "internal". Main thread.
Outcome open_system_settings(framework::Invocation& call);

}  // namespace quorvel::commands
