#pragma once

#include <string_view>

namespace quorvel::base {

// Stops the process: the message goes to standard error and to the log (flushed), then the process aborts.
// For states the program cannot go on from (a poisoned lock, a state object missing after start-up).
[[noreturn]] void fatal(std::string_view message);

}  // namespace quorvel::base
