#include "src/updater/background.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/startup/run.hpp"
#include "src/updater/check.hpp"
#include "src/updater/install.hpp"
#include "src/updater/updater_state.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::updater {

namespace {

bool update_waits(const framework::App& app) {
  return app.state<UpdaterState>().pending.lock()->has_value();
}

// Quick chat is a glance, not a sign that the user is at work in the program.
bool a_window_has_focus(const framework::App& app) {
  for (const auto& window : app.windows()) {
    if (window.label() != "quickchat" && window.is_focused().value_or(false)) return true;
  }
  return false;
}

boost::asio::awaitable<void> idle_watch_task(framework::App app, std::string version) {
  auto& windows = app.state<windows::WindowsState>();
  for (;;) {
    if (!update_waits(app)) co_return;
    if (!a_window_has_focus(app)) {
      const base::Instant since = windows.last_activity.lock()->value_or(startup::app_start_instant());
      if (base::mono_now() - since >= kIdleBeforeOffer && !windows.in_call.load()) {
        (void)app.emit("quorvel://update-ready", nlohmann::json{{"version", version}, {"forced", false}});
        co_return;
      }
    }
    co_await runtime::sleep(kIdlePoll);
  }
}

}  // namespace

void updater_start(const framework::App& app) {
  if (!config_snapshot(app.state<ConfigState>()).auto_update) {
    log::info(kUpdaterLog, "auto-update is turned off by your organization");
    return;
  }
  app.runtime().spawn(updater_check_loop(app));
}

boost::asio::awaitable<void> updater_check_loop(framework::App app) {
  co_await runtime::sleep(kFirstCheckDelay);
  for (;;) {
    (void)co_await updater_run_check(app, false);
    co_await runtime::sleep(kCheckInterval);
  }
}

void updater_spawn_idle_watch(const framework::App& app, std::string version) {
  app.runtime().spawn(idle_watch_task(app, std::move(version)));
}

boost::asio::awaitable<void> updater_countdown_task(framework::App app) {
  // However the countdown ends, the next check may start another for an update that still waits.
  struct Ended {
    std::atomic<bool>& counting_down;
    ~Ended() { counting_down.store(false); }
  } ended{app.state<UpdaterState>().counting_down};
  unsigned left = kCountdownSeconds;
  for (;;) {
    if (left == 0) {
      auto installed = co_await app.runtime().spawn_blocking([&] { return updater_install_pending(app); });
      if (installed && *installed) app.restart();
      co_return;
    }
    (void)app.emit("quorvel://update-countdown", nlohmann::json{{"secondsLeft", left}});
    co_await runtime::sleep(std::chrono::seconds(std::min(left, 60u)));
    left = left >= 60 ? left - 60 : 0;
  }
}

}  // namespace quorvel::updater
