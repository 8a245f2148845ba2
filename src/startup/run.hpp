#pragma once

// Start-up: everything from the process's first instruction to the event loop, which never hands the main
// thread back. The process ends from inside the loop.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "framework/app.hpp"
#include "framework/types.hpp"
#include "src/prefs/desktop_prefs.hpp"
#include "src/startup/emulated_world.hpp"

namespace quorvel::platform::emulated {
class EmulatedPlatform;
}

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

struct ProgramOptions {
  // What the emulated system holds besides its interfaces (emulated_world.hpp).
  EmulatedWorld world = {};
  // Whether QUORVEL_WEBVIEW may put a browser behind the windows.
  bool choose_web_views = true;
  // Sees the framework's configuration before the build: a test's own update key, for one.
  std::function<void(framework::Config&)> adjust_config = {};
};

// Start-up from the context to the built application on `system` (which os() must already serve): the
// configuration, the facilities, the state objects, the handlers and the setup step, the page script's user
// steps and the emulated world. Main thread. A build that fails answers the framework's text.
std::expected<framework::App, std::string> program_build(std::vector<std::string> args,
                                                         platform::emulated::EmulatedPlatform& system,
                                                         const ProgramOptions& options);
// The program's run-event handler.
void program_run_event(const framework::App& app, const framework::RunEvent& event);

// Builds the context, the configuration and the application, then runs the event loop. Never returns.
[[noreturn]] void run(std::vector<std::string> args);

}  // namespace quorvel::startup
