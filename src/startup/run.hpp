#pragma once

// Start-up: everything from the process's first instruction to the event loop, which never hands the main
// thread back. The process ends from inside the loop.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "src/prefs/desktop_prefs.hpp"

namespace quorvel::startup {

// The monotonic instant start-up began at; set once, first thing.
base::Instant app_start_instant();

// The preferences as start-up reads them: a missing, unreadable, non-UTF-8 or invalid file gives the
// defaults, silently, and nothing is written. For a file that is there but could not be used, the reason is
// kept, so the first save can move the file aside instead of overwriting it.
struct PrefsAtStart {
  prefs::DesktopPrefs prefs;
  std::optional<std::string> unreadable;
};
PrefsAtStart prefs_read_at_start(const std::filesystem::path& path);

// Whether the command line (program path included) holds "--hidden" exactly.
bool args_start_hidden(const std::vector<std::string>& args);

// The program's entry: calls run() with the command line.
[[noreturn]] void app_main(int argc, char** argv);

// Builds the context, the configuration and the application, then runs the event loop. Never returns.
[[noreturn]] void run(std::vector<std::string> args);

}  // namespace quorvel::startup
