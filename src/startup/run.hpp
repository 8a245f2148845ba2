#pragma once

// Start-up: everything from the process's first instruction to the event loop, which never hands the main
// thread back. The process ends from inside the loop.

#include <string>
#include <vector>

#include "base/clock.hpp"

namespace quorvel::startup {

// The monotonic instant start-up began at; set once, first thing.
base::Instant app_start_instant();

// The program's entry: calls run() with the command line.
[[noreturn]] void app_main(int argc, char** argv);

// Builds the context, the configuration and the application, then runs the event loop. Never returns.
[[noreturn]] void run(std::vector<std::string> args);

}  // namespace quorvel::startup
