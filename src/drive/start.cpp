/*
 * Brings Drive up or down to match the platform, the administrator switch, the user preference,
 * the session and the service's answer, and writes each outcome into the status. drive_start
 * checks these in that order, returns early when the same drive already runs, calls
 * "desktop/roots", then starts the platform under a new generation number. A failure either turns
 * Drive off with a reason, or records an error and may schedule the single retry task, which
 * sleeps and calls drive_start again. The sign-in watcher runs start or turn-off each time the
 * signed-in flag changes.
 */
#include "src/drive/start.hpp"

#include <chrono>
#include <functional>
#include <utility>

#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "src/auth/state.hpp"
#include "src/drive/drive_api.hpp"
#include "src/drive/engine/api.hpp"
#include "src/drive/status_update.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel::drive {

namespace {

constexpr auto kRetryDelay = std::chrono::seconds(60);

DriveAccount account_of(const SessionInfo& session, std::string api_base_url) {
  return DriveAccount{session.user_id, session.email, session.company_id, session.company_name,
                      std::move(api_base_url)};
}

// The drives of "desktop/roots", or why there are none.
boost::asio::awaitable<DriveResult<RootsResponse>> fetch_roots(const framework::App& app) {
  const DriveRequestFn request = drive_request_fn(app);
  std::string operation = "desktop/roots";
  base::OrderedJson empty = base::OrderedJson::object();
  // The body is an empty JSON object; a failed request passes its error on unchanged, else the
  // roots and policy are decoded.
  auto body = co_await drive_api_request(request, std::move(operation), std::move(empty));
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return drive_api_decode_roots(*body);
}

}  // namespace

CommandError drive_stopped_unexpectedly() {
  return command_error_new(error_code::kInternal, "Quorvel Drive stopped unexpectedly. Try again.");
}

boost::asio::awaitable<DriveResultVoid> drive_on_platform(const framework::App& app, PlatformOp op) {
  auto done =
      co_await app.runtime().spawn_blocking([&] { return op(*app.state<DriveStateHolder>().platform); });
  // When the blocking job answers no result, the caller gets drive_stopped_unexpectedly() instead.
  if (!done) co_return std::unexpected(drive_stopped_unexpectedly());
  co_return std::move(*done);
}

std::optional<DriveAccount> drive_current_account(DriveStateHolder& holder) {
  return *holder.account.lock_even_if_poisoned();
}

boost::asio::awaitable<void> drive_start(framework::App app) {
  DriveStateHolder& holder = app.state<DriveStateHolder>();
  // Held until this coroutine ends, so every early co_return below releases it; the drive_turn_off
  // calls below rely on it being held.
  auto held = co_await holder.start_lock.lock();

  // An unsupported platform only changes the status; drive_turn_off is not called and no platform
  // call is made.
  if (!holder.platform->is_supported()) {
    drive_status_change(app, [](DriveStatus& s) {
      s.supported = false;
      s.enabled = false;
      s.state = DriveState::off;
    });
    co_return;
  }
  ConfigState& config = app.state<ConfigState>();
  const config::RuntimeConfig runtime_config = config_snapshot(config);
  if (runtime_config.drive_integration_disabled) {
    co_await drive_turn_off(app, DriveState::blocked_by_admin);
    co_return;
  }
  // A preference that was never set counts as disabled.
  if (!prefs_snapshot(config).drive_enabled.value_or(false)) {
    co_await drive_turn_off(app, DriveState::off);
    co_return;
  }
  const std::optional<SessionInfo> session = auth_current_session(app);
  if (!session) {
    co_await drive_turn_off(app, DriveState::off);
    co_return;
  }

  const DriveAccount account = account_of(*session, runtime_config.api_base_url);
  {
    auto running = holder.account.lock_even_if_poisoned();
    // A new email or company name is the same Drive: starting again would delete the folder and with it
    // every file kept on this computer.
    if (*running && drive_same_drive(**running, account)) {
      **running = account;
      // Only the stored account is refreshed; the status and the running engine are left as they
      // are.
      co_return;
    }
  }

  // Starting is shown before the network call, with any earlier error cleared.
  drive_status_change(app, [](DriveStatus& s) {
    s.enabled = true;
    s.state = DriveState::starting;
    s.last_error.reset();
  });

  auto roots = co_await fetch_roots(app);
  if (!roots) {
    const DriveError& error = roots.error();
    // Signed out turns Drive off, a FORBIDDEN answer shows blocked by the administrator, and
    // anything else is recorded as offline or as an error, with a retry scheduled.
    if (error.kind == DriveError::Kind::SignedOut) {
      co_await drive_turn_off(app, DriveState::off);
    } else if (error.is("FORBIDDEN")) {
      co_await drive_turn_off(app, DriveState::blocked_by_admin);
    } else {
      drive_record_start_error(app, error.kind == DriveError::Kind::Offline, error);
      drive_schedule_retry(app);
    }
    co_return;
  }
  if (!roots->policy.desktop_sync_enabled) {
    co_await drive_turn_off(app, DriveState::blocked_by_admin);
    co_return;
  }

  // From here on only this start's engine speaks for Drive; the one it replaces is being stopped.
  const uint64_t generation = ++holder.last_generation;
  // Set before the platform starts: from here on, status from a sink of an earlier generation is
  // dropped by drive_status_sink.
  holder.live_generation = generation;
  // Named before the wait: g++ 12 mishandles a lambda temporary inside a co_await expression.
  PlatformOp op = [start = DriveStartConfig{app, app, account, std::move(roots->roots), generation}](
                      DrivePlatform& platform) { return platform.start(start); };
  auto started = co_await drive_on_platform(app, std::move(op));
  if (started) {
    *holder.account.lock_even_if_poisoned() = account;
    drive_mark_started(app);
    co_return;
  }
  holder.account.lock_even_if_poisoned()->reset();
  uint64_t expected = generation;
  // Resets the live number to 0 only if it still holds this start's generation, so a newer number
  // is left alone.
  holder.live_generation.compare_exchange_strong(expected, 0);
  drive_status_change(app, [&](DriveStatus& s) {
    s.state = DriveState::error;
    s.last_error = started.error().message;
  });
  // Files left in the folder wait for the program that holds them open; the next try may find them closed.
  if (started.error() == drive_folder_busy_error()) drive_schedule_retry(app);
}

boost::asio::awaitable<void> drive_turn_off(framework::App app, DriveState target) {
  DriveStateHolder& holder = app.state<DriveStateHolder>();
  const bool running = drive_current_account(holder).has_value();
  // Whatever the stopping engine still publishes no longer counts.
  holder.live_generation = 0;
  // The platform is stopped when an account is stored or the status shows enabled, for example
  // after a start that failed once it had set enabled. A failed stop is only logged, and the
  // turn-off still completes.
  if (running || drive_status_snapshot(holder).enabled) {
    PlatformOp op = [](DrivePlatform& platform) { return platform.stop(); };
    auto stopped = co_await drive_on_platform(app, std::move(op));
    if (!stopped) log::warn(kDriveLog, "drive: turning off: {}", stopped.error().message);
  }
  holder.account.lock_even_if_poisoned()->reset();
  // Counts and error are cleared, so nothing from the stopped engine stays on show.
  drive_status_change(app, [target](DriveStatus& s) {
    s.enabled = false;
    s.state = target;
    s.pending_uploads = 0;
    s.pending_downloads = 0;
    s.last_error.reset();
  });
}

void drive_record_start_error(const framework::App& app, bool offline, const DriveError& error) {
  drive_status_change(app, [&](DriveStatus& s) {
    if (offline) {
      s.state = DriveState::offline;
      s.last_error.reset();
    } else {
      s.state = DriveState::error;
      s.last_error = drive_api_error_text(error);
    }
  });
}

void drive_schedule_retry(const framework::App& app) {
  // exchange answers the previous flag, so a call made while a retry already waits does nothing.
  if (app.state<DriveStateHolder>().retry_scheduled.exchange(true)) return;
  app.runtime().spawn(drive_retry_task(app));
}

boost::asio::awaitable<void> drive_retry_task(framework::App app) {
  co_await runtime::sleep(kRetryDelay);
  // Cleared before drive_start, so a failure in that start can schedule the next retry.
  app.state<DriveStateHolder>().retry_scheduled = false;
  // Signed out: no start, and no further retry comes from this task.
  if (!auth_is_signed_in(app)) co_return;
  co_await drive_start(app);
}

void drive_mark_started(const framework::App& app) {
  drive_status_change(app, [](DriveStatus& s) { s.enabled = true; });
}

void drive_start_in_background(const framework::App& app) {
  app.runtime().spawn(drive_start(app));
}

boost::asio::awaitable<void> drive_sign_in_watcher(framework::App app) {
  auto signed_in = auth_state(app).signed_in.subscribe();
  for (;;) {
    // The first pass acts on the flag's current value before waiting for any change.
    if (signed_in.get()) {
      co_await drive_start(app);
    } else {
      // Taken here because drive_turn_off expects its caller to hold the start lock, while
      // drive_start takes it itself.
      auto held = co_await app.state<DriveStateHolder>().start_lock.lock();
      co_await drive_turn_off(app, DriveState::off);
    }
    // changed() answering false means the flag is gone, and the watcher ends.
    if (!co_await signed_in.changed()) co_return;
  }
}

void drive_sign_in_watcher_spawn(const framework::App& app) {
  // Without Drive's state the watcher is never spawned.
  if (app.try_state<DriveStateHolder>() == nullptr) return;
  app.runtime().spawn(drive_sign_in_watcher(app));
}

}  // namespace quorvel::drive
