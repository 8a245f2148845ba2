#pragma once

// When Drive runs. drive_start brings Drive up for the signed-in account, or down when it must not run;
// drive_turn_off stops it and shows why; a start that could not reach the service is tried again a minute
// later; the sign-in watcher follows the signed-in flag for the whole life of the program. None of them
// answers an error: every outcome is written into the status, which the web UI hears of by the usual rule.
//
// Starts and turn-offs run one at a time under the holder's start lock, which is held across the
// "desktop/roots" call and the platform's blocking start or stop.

#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "src/drive/drive_state.hpp"
#include "src/drive/engine/error.hpp"

namespace quorvel::drive {

inline constexpr std::string_view kDriveLog = "quorvel_desktop_lib::drive";

// Takes the start lock itself and releases it whichever way it ends.
boost::asio::awaitable<void> drive_start(framework::App app);
// Stops what runs and shows `target` (off or blocked_by_admin). The caller holds the start lock.
boost::asio::awaitable<void> drive_turn_off(framework::App app, DriveState target);
// A failed "desktop/roots" call: offline without a text, anything else as an error with the user's text.
void drive_record_start_error(const framework::App& app, bool offline, const DriveError& error);
// Starts the retry task unless one already waits.
void drive_schedule_retry(const framework::App& app);
// Sleeps 60 s of the process clock, then starts again while someone is signed in.
boost::asio::awaitable<void> drive_retry_task(framework::App app);
void drive_mark_started(const framework::App& app);
// Runs drive_start as a task of its own; returns at once. Any thread.
void drive_start_in_background(const framework::App& app);
// Starts Drive whenever the signed-in flag goes up and turns it off whenever it goes down, starting with
// the flag's value now; ends when the flag is gone.
boost::asio::awaitable<void> drive_sign_in_watcher(framework::App app);
// Spawns the watcher when the application has Drive's state; the setup step calls it once.
void drive_sign_in_watcher_spawn(const framework::App& app);
std::optional<DriveAccount> drive_current_account(DriveStateHolder& holder);

// Runs `op` with the platform on the blocking pool and answers its result; a job that ended without one
// answers drive_stopped_unexpectedly().
using PlatformOp = std::function<DriveResultVoid(DrivePlatform&)>;
boost::asio::awaitable<DriveResultVoid> drive_on_platform(const framework::App& app, PlatformOp op);
// "internal" "Quorvel Drive stopped unexpectedly. Try again."
CommandError drive_stopped_unexpectedly();

}  // namespace quorvel::drive
