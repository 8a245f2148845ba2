#pragma once

// An application with the notification path's states on the emulated platform and desktop, signed in as the
// fake service's seeded user, whose API is the fake service with its notification operations, with tasks on
// a runtime that runs on a manual clock. Toasts show under the application's id as the setup step sets it,
// and a click on a toast's body reaches the program as a second launch. The test's thread is the main thread.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "fake_service/accounts.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/notifications.hpp"
#include "framework/harness.hpp"
#include "integration/runtime_driver.hpp"
#include "platform/emulated/emulated_platform.hpp"
#include "runtime/runtime.hpp"
#include "src/auth/keyring.hpp"
#include "src/auth/state.hpp"
#include "src/auth/tokens.hpp"
#include "src/events/events_state.hpp"
#include "src/http.hpp"
#include "src/notify/notify_state.hpp"
#include "src/notify/toast.hpp"
#include "src/os.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/tray/tray_state.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::testing {

inline constexpr const char* kUser = "ada@example.com";

class NotifyFixture : public ::testing::Test {
 protected:
  // Builds the application; `config` takes the fake service's address.
  void start(config::RuntimeConfig runtime_config = {}, prefs::DesktopPrefs prefs = opted_in()) {
    runtime_config.api_base_url = service.http_url();
    runtime_config.ws_base_url = "ws://127.0.0.1:" + std::to_string(service.http_port());
    config = std::make_shared<ConfigState>(std::move(runtime_config), std::move(prefs), "prefs.json");
    EXPECT_TRUE(emulated->app_user_model_id().set_for_process("com.quorvel.desktop"));
    h.builder.manage(config).manage(auth).manage(events).manage(notify).manage(windows).manage(tray).runtime(
        std::make_unique<runtime::Runtime>(runtime::Runtime::Options{2, 8}));
    app = h.build();
    emulated->toasts().set_protocol_launcher(notify::toast_launch_as_second_launch(app));
  }

  static prefs::DesktopPrefs opted_in() {
    prefs::DesktopPrefs prefs;
    prefs.first_run_done = true;
    prefs.notifications_opted_in = true;
    return prefs;
  }

  void sign_in() {
    const std::string refresh = service.accounts().sign_in();
    EXPECT_TRUE(credential_set(credential_scope(app), kEntryRefresh, refresh));
    const AccessToken token{service.accounts().issue_access_token(refresh), base::now_ms() + 3'600'000};
    auth_establish_session(app, SessionInfo{"u-1", kUser, "c-1", "Acme", "g-1", std::nullopt}, token);
    auth->signed_in.set(true);
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_task(h, app, std::move(task));
  }
  void run(boost::asio::awaitable<void> task) {
    run_task(h, app, [](boost::asio::awaitable<void> t) -> boost::asio::awaitable<bool> {
      co_await std::move(t);
      co_return true;
    }(std::move(task)));
  }
  void advance(base::nanoseconds by) { advance_clock(h, app, by); }
  void settle() { advance(base::nanoseconds(0)); }

  // The toasts in the notification center, oldest first.
  std::vector<platform::emulated::ShownToast> toasts() {
    return emulated->toasts().shown("com.quorvel.desktop");
  }
  std::vector<std::string> toast_titles() {
    std::vector<std::string> titles;
    for (const auto& toast : toasts()) titles.push_back(toast.content.texts.at(0));
    return titles;
  }
  platform::emulated::ToastRef ref(const platform::emulated::ShownToast& toast) {
    return {toast.app_id, toast.tag, toast.group};
  }
  // Events held for the main window, whose web UI is not ready here, as "name payload".
  std::vector<std::string> main_events() {
    h.pump();
    std::vector<std::string> out;
    for (const auto& event : *windows->queue.lock()) out.push_back(event.event + " " + event.payload.dump());
    return out;
  }
  std::vector<nlohmann::json> bodies(std::string_view path) {
    std::vector<nlohmann::json> out;
    for (const auto& request : service.requests(path)) out.push_back(request.json());
    return out;
  }
  std::vector<std::string> recent_ids() {
    std::vector<std::string> ids;
    for (const auto& entry : *notify->latest.lock()) ids.push_back(entry.id);
    return ids;
  }

  base::ManualClock clock;
  base::ScopedClock scoped{clock};
  log::Capture logs;
  fake::FakeService service;
  fake::Notifications notes{service};
  HttpClient api{http_api_client_settings()};
  HttpClient transfer{http_transfer_client_settings()};
  ScopedHttpClients clients{api, transfer};
  std::unique_ptr<platform::emulated::EmulatedPlatform> emulated =
      platform::emulated::EmulatedPlatform::create({}).value();
  ScopedOs os{emulated->platform()};
  std::shared_ptr<ConfigState> config;
  std::shared_ptr<AuthState> auth = auth_state_new();
  std::shared_ptr<events::EventsState> events = std::make_shared<events::EventsState>();
  std::shared_ptr<notify::NotifyState> notify = std::make_shared<notify::NotifyState>();
  std::shared_ptr<windows::WindowsState> windows = std::make_shared<windows::WindowsState>();
  std::shared_ptr<tray::TrayState> tray = std::make_shared<tray::TrayState>();
  framework::testing::Harness h;
  framework::App app{nullptr};
};

}  // namespace quorvel::testing
