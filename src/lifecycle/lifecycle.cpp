#include "src/lifecycle/lifecycle.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/locked.hpp"
#include "base/log.hpp"
#include "platform/power.hpp"
#include "runtime/runtime.hpp"
#include "src/app_handle.hpp"
#include "src/auth/tokens.hpp"
#include "src/events/events_state.hpp"
#include "src/startup/prefs_effects.hpp"
#include "src/updater/install.hpp"

namespace quorvel::lifecycle {

namespace {

// The monotonic instant of the last resume taken.
base::Locked<std::optional<base::Instant>>& last_resume() {
  static base::Locked<std::optional<base::Instant>> slot{"resume lock"};
  return slot;
}

// The debounce decision and the stamp in one step, so that of concurrent callers one wins.
bool take_resume() {
  const base::Instant now = base::mono_now();
  auto last = last_resume().lock();
  if (*last && std::chrono::duration_cast<base::seconds>(now - **last).count() <= kResumeDebounceSeconds)
    return false;
  *last = now;
  return true;
}

// Sends an event to every window from any thread without waiting for the main thread.
void send_to_all(const framework::App& app, std::string_view event) {
  app.post([app, name = std::string(event)] { (void)app.emit(name, nullptr); });
}

}  // namespace

void lifecycle_resume(std::string_view reason) {
  auto app = app_handle_global();
  if (!app) return;
  if (!take_resume()) return;
  log::info(kLifecycleLog, "resuming ({})", reason);
  send_to_all(*app, kResumeEvent);
  app->runtime().spawn(lifecycle_resume_task(*app));
}

boost::asio::awaitable<void> lifecycle_resume_task(framework::App app) {
  // Whatever the token gave, the stream's connection is stale after a break.
  (void)co_await auth_ensure_access_token(app, kResumeTokenMarginMs);
  events::events_reconnect_now(app.state<events::EventsState>());
}

std::uint32_t lifecycle_power_callback(std::uint32_t event_type) {
  switch (event_type) {
    case platform::power_event::suspend:
      if (auto app = app_handle_global()) {
        log::info(kLifecycleLog, "system is going to sleep");
        send_to_all(*app, kPauseEvent);
      }
      break;
    case platform::power_event::resume_suspend:
    case platform::power_event::resume_automatic:
      lifecycle_resume("power resume");
      break;
    default:
      break;
  }
  return 0;
}

void lifecycle_network_callback(const platform::NetworkConnectivityHint& hint) {
  (void)hint;
  lifecycle_resume("network change");
}

std::string win32_error_display(std::uint32_t code) {
  return fmt::format("WIN32_ERROR({})", code);
}

void on_run_event(const framework::App& app, const framework::RunEvent& event) {
  if (event.kind() != framework::RunEvent::Kind::exit_requested) return;
  if (!event.code()) {
    // The last window went away: the program lives on in the tray.
    event.prevent_exit();
    return;
  }
  startup::config_save_prefs_with_popouts(app);
  (void)updater::updater_install_pending(app);
}

void lifecycle_forget_for_tests() {
  *last_resume().lock() = std::nullopt;
}

}  // namespace quorvel::lifecycle
