#include "src/events/push_registration.hpp"

#include "context/app_context.hpp"
#include "runtime/runtime.hpp"
#include "src/events/events.hpp"
#include "src/events/events_state.hpp"
#include "src/prefs/prefs_store.hpp"

namespace quorvel::events {

nlohmann::ordered_json push_registration() {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["provider"] = "SOCKET";
  out["token"] = "";
  out["environment"] = "PRODUCTION";
  out["bundleId"] = context::kIdentifier;
  out["permission"] = "granted";
  return out;
}

boost::asio::awaitable<nlohmann::ordered_json> notifications_enable(framework::App app) {
  // The administrator's notificationsEnabled is not consulted: the consent is saved all the same, and the
  // supervisor stays idle while notifications are off.
  ConfigState& config = app.state<ConfigState>();
  (void)co_await events_runtime(app).spawn_blocking([&config] {
    prefs_update(config, [](prefs::DesktopPrefs& prefs) {
      prefs.first_run_done = true;
      prefs.notifications_opted_in = true;
    });
  });
  events_start(app);
  EventsState& state = app.state<EventsState>();
  state.attempt.exchange(0);
  state.retry.notify();
  co_return push_registration();
}

}  // namespace quorvel::events
