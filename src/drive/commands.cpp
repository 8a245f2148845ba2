/*
 * Runs the Drive commands as coroutines that check their arguments, then either change the saved
 * preference or hand one operation to the platform, and finally answer. Enable and disable write
 * the preference first and then start or turn off Drive. Pause and offline wrap their platform
 * call in a PlatformOp for drive_on_platform, and its error becomes the refusal.
 */
#include "src/drive/commands.hpp"

#include <array>
#include <string>

#include "framework/args.hpp"
#include "src/drive/start.hpp"
#include "src/os.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel::drive {

namespace {

void save_drive_enabled(const framework::App& app, bool enabled) {
  prefs_update(app.state<ConfigState>(),
               [enabled](prefs::DesktopPrefs& prefs) { prefs.drive_enabled = enabled; });
}

commands::Outcome status_answer(const framework::App& app) {
  return commands::Answer(drive_status_to_json(drive_status_snapshot(app.state<DriveStateHolder>())));
}

}  // namespace

boost::asio::awaitable<commands::Outcome> drive_enable(framework::Invocation& call) {
  // The administrator's flag is checked before the preference is written, so a refused enable
  // leaves the user's saved choice unchanged.
  if (config_snapshot(call.app.state<ConfigState>()).drive_integration_disabled)
    co_return commands::refuse(error_code::kNotAllowed,
                               "Your organization has turned off Quorvel Drive in the app.");
  save_drive_enabled(call.app, true);
  co_await drive_start(call.app);
  co_return status_answer(call.app);
}

boost::asio::awaitable<commands::Outcome> drive_disable(framework::Invocation& call) {
  save_drive_enabled(call.app, false);
  {
    // The lock keeps this turn-off from interleaving with a start or another turn-off. It is
    // released at the end of the block, before the status is read for the answer.
    auto held = co_await call.app.state<DriveStateHolder>().start_lock.lock();
    co_await drive_turn_off(call.app, DriveState::off);
  }
  co_return status_answer(call.app);
}

boost::asio::awaitable<commands::Outcome> drive_pause(framework::Invocation& call) {
  auto paused = framework::args::boolean(call, "paused");
  if (!paused) co_return commands::bad_args(paused.error());
  // The flag is captured by value, so the operation carries its own copy.
  PlatformOp op = [paused = *paused](DrivePlatform& platform) { return platform.set_paused(paused); };
  auto done = co_await drive_on_platform(call.app, std::move(op));
  if (!done) co_return commands::refuse(std::move(done.error()));
  co_return status_answer(call.app);
}

boost::asio::awaitable<commands::Outcome> drive_set_offline(framework::Invocation& call) {
  auto path = framework::args::text(call, "path");
  if (!path) co_return commands::bad_args(path.error());
  auto keep = framework::args::boolean(call, "keep");
  if (!keep) co_return commands::bad_args(keep.error());
  // The path is moved and the flag copied into the operation, so it holds its own values wherever
  // drive_on_platform runs it.
  PlatformOp op = [path = std::move(*path), keep = *keep](DrivePlatform& platform) {
    return platform.set_offline(path, keep);
  };
  auto done = co_await drive_on_platform(call.app, std::move(op));
  if (!done) co_return commands::refuse(std::move(done.error()));
  co_return commands::Answer(nullptr);
}

commands::Outcome drive_open_folder(framework::Invocation& call) {
  // root_path returns at once, even during a start, so this main-thread command does not block; no
  // folder means Drive is not running.
  auto folder = call.app.state<DriveStateHolder>().platform->root_path();
  if (!folder) return commands::refuse(drive_not_running_error());
  const std::array<std::string, 1> arguments{std::move(*folder)};
  if (!os().shell.start_program("explorer", arguments))
    return commands::refuse(error_code::kInternal, "The folder couldn't be opened.");
  return commands::Answer(nullptr);
}

}  // namespace quorvel::drive
