#pragma once

// An application with the account state, on the emulated platform and desktop, whose API is the fake service,
// with tasks on a runtime that runs on a manual clock. The test's thread is the main thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "fake_service/accounts.hpp"
#include "fake_service/fake_service.hpp"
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
#include "src/os.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/tray/tray_state.hpp"

namespace quorvel::testing {

class AuthFixture : public ::testing::Test {
 protected:
  explicit AuthFixture(std::size_t workers = 2) {
    config::RuntimeConfig runtime_config;
    runtime_config.api_base_url = service.http_url();
    runtime_config.ws_base_url = "ws://127.0.0.1:" + std::to_string(service.http_port());
    config = std::make_shared<ConfigState>(runtime_config, prefs::DesktopPrefs{}, "prefs.json");
    auth->hooks = AuthHooks{
        .quickchat_create_window = [this](const framework::App&) { effect("quickchat_create_window"); },
        .quickchat_hide_window = [this](const framework::App&) { effect("quickchat_hide_window"); },
        .badge_set_count = [this](const framework::App&,
                                  uint32_t n) { effect("badge_set_count " + std::to_string(n)); },
        // The tray shows the recent notifications: a sign-out has emptied them by the time it asks.
        .tray_request_refresh =
            [this](const framework::App&) {
              effect("tray_request_refresh (recent: " + std::to_string(notify->latest.lock()->size()) + ")");
            },
    };
    notify->latest.lock()->push_back({"n-1", "Hello"});
    h.builder.manage(config)
        .manage(auth)
        .manage(events_state)
        .manage(notify)
        .manage(tray)
        .runtime(std::make_unique<runtime::Runtime>(runtime::Runtime::Options{workers, 8}));
    app = h.build();
    for (const char* name : {"quorvel://signed-in", "quorvel://signed-out"}) {
      app.listen(name, [this](const framework::Event& e) {
        std::lock_guard lock(mutex);
        events.push_back(e);
      });
    }
  }

  void effect(std::string what) {
    std::lock_guard lock(mutex);
    effects.push_back(std::move(what));
  }
  std::vector<std::string> effects_seen() {
    std::lock_guard lock(mutex);
    return effects;
  }
  std::vector<framework::Event> events_seen() {
    h.pump();
    std::lock_guard lock(mutex);
    return events;
  }

  CredentialScope scope() { return credential_scope(app); }
  std::optional<std::string> entry(std::string_view name) { return credential_get(scope(), name).value(); }
  // As a finished browser sign-in leaves the store: a grant at the service and its refresh token here.
  std::string store_grant() {
    std::string refresh = service.accounts().sign_in();
    EXPECT_TRUE(credential_set(scope(), kEntryRefresh, refresh));
    return refresh;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_task(h, app, std::move(task));
  }
  void advance(base::nanoseconds by) { advance_clock(h, app, by); }
  // The wait of the earliest timer armed on the manual clock.
  std::optional<base::nanoseconds> next_wait() {
    base::Instant deadline;
    if (!clock.next_deadline(&deadline)) return std::nullopt;
    return deadline - clock.now();
  }

  base::ManualClock clock;
  base::ScopedClock scoped{clock};
  fake::FakeService service;
  HttpClient api{[] {
    auto settings = http_api_client_settings();
    settings.total_timeout = std::chrono::seconds(5);
    return settings;
  }()};
  HttpClient transfer{http_transfer_client_settings()};
  ScopedHttpClients clients{api, transfer};
  std::unique_ptr<platform::emulated::EmulatedPlatform> emulated =
      platform::emulated::EmulatedPlatform::create({}).value();
  ScopedOs os{emulated->platform()};
  std::shared_ptr<ConfigState> config;
  std::shared_ptr<AuthState> auth = auth_state_new();
  std::shared_ptr<events::EventsState> events_state = std::make_shared<events::EventsState>();
  std::shared_ptr<notify::NotifyState> notify = std::make_shared<notify::NotifyState>();
  std::shared_ptr<tray::TrayState> tray = std::make_shared<tray::TrayState>();
  // Before the harness: the hooks record effects from the runtime's workers until the harness's end stops
  // them.
  std::mutex mutex;
  std::vector<std::string> effects;
  std::vector<framework::Event> events;
  framework::testing::Harness h;
  framework::App app{nullptr};
};

}  // namespace quorvel::testing
