/*
 * Builds an application for the updater tests whose fetches go to the fake service's TLS listener,
 * with the emulated platform rooted in a temp folder. Members are initialised in declaration
 * order: the manual clock is installed first, the HTTP clients and emulated platform are made
 * current for the test's lifetime, and the shared states exist before start() registers them with
 * the harness. Tests set limits, then call start() once, then drive work through check(), run()
 * and advance(), which go through the harness on the manual clock. The update-ready and
 * update-countdown events are collected as name-plus-JSON strings under a mutex and read back with
 * events_seen().
 */
#pragma once

// An application with the updater's states and facility, on the emulated platform and desktop, whose update
// host is the fake service's TLS listener (its CA trusted), with tasks on a runtime that runs on a manual
// clock. The test's thread is the main thread.

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/update_host.hpp"
#include "framework/facilities/updater.hpp"
#include "framework/harness.hpp"
#include "integration/runtime_driver.hpp"
#include "platform/emulated/emulated_platform.hpp"
#include "platform/temp_dir.hpp"
#include "runtime/runtime.hpp"
#include "src/config/app_data.hpp"
#include "src/http.hpp"
#include "src/notify/notify_state.hpp"
#include "src/os.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/updater/check.hpp"
#include "src/updater/fetch.hpp"
#include "src/updater/updater_state.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::testing {

class UpdaterFixture : public ::testing::Test {
 protected:
  // Builds the application; `config` and `prefs` are the run's configuration and preferences.
  void start(config::RuntimeConfig config = {}, prefs::DesktopPrefs prefs = {}) {
    // Preferences are saved to prefs.json in the temp folder, which the restart and quit tests
    // look for.
    config_state =
        std::make_shared<ConfigState>(std::move(config), std::move(prefs), folders.path() / "prefs.json");
    // Points the updater at the fake listener; the endpoint in the plugin settings is not what the
    // tests fetch from.
    updater_state->update_host = host.host();
    // As the setup step does: toasts appear only under an id set for the process.
    EXPECT_TRUE(emulated->app_user_model_id().set_for_process("com.quorvel.desktop"));
    h.builder.manage(config_state)
        .manage(updater_state)
        .manage(windows_state)
        .manage(std::make_shared<notify::NotifyState>())
        .facility<framework::Updater>(updater::updater_http_fetch(), emulated->installer(), installers.path(),
                                      limits)
        .runtime(std::make_unique<runtime::Runtime>(runtime::Runtime::Options{2, 8}));
    framework::Config app_config;
    app_config.version = "1.0.5";
    app_config.identifier = "com.quorvel.desktop";
    // The public key comes from the fake host, so installers it signs verify; installMode passive
    // is what the install tests find in the installer's runs.
    app_config.plugins["updater"] = {
        {"endpoints", {"https://download.quorvel.com/desktop/stable/latest.json"}},
        {"pubkey", host.public_key_base64()},
        {"windows", {{"installMode", "passive"}}}};
    app = h.build(std::move(app_config));
    for (const char* name : {"quorvel://update-ready", "quorvel://update-countdown"}) {
      // Each event is recorded as its name, a space, then the payload's JSON, the form the tests
      // compare against; the mutex guards events against concurrent access.
      app.listen(name, [this](const framework::Event& e) {
        std::lock_guard lock(mutex);
        events.push_back(e.name + " " + e.payload.dump());
      });
    }
  }

  // Writes the installation id that the rollout bucket is computed from, creating the app data
  // folder first.
  void set_installation_id(const std::string& id) {
    std::filesystem::create_directories(config::app_data_dir());
    std::ofstream(config::app_data_dir() / "installation-id") << id;
  }

  std::vector<std::string> events_seen() {
    // Pumping first delivers events still queued for the main thread before the copy is taken.
    h.pump();
    std::lock_guard lock(mutex);
    return events;
  }

  updater::UpdateCheckResult check(bool interactive) {
    // Drives the check to completion; interactive decides whether rollout is honoured and whether
    // an up-to-date toast is shown.
    return run(updater::updater_run_check(app, interactive));
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_task(h, app, std::move(task));
  }
  void advance(base::nanoseconds by) { advance_clock(h, app, by); }

  // Counts the requests made for the channel's manifest path; it defaults to stable.
  std::size_t manifest_requests(const std::string& channel = "stable") {
    return service.count(fake::UpdateHost::manifest_path(channel));
  }
  std::optional<std::string> waiting_version() {
    // The lock is held only while the version is copied out; an empty pending slot means nothing
    // waits to install.
    auto pending = updater_state->pending.lock();
    return *pending ? std::optional<std::string>((*pending)->version) : std::nullopt;
  }

  base::ManualClock clock;
  base::ScopedClock scoped{clock};
  fake::FakeService service;
  fake::UpdateHost host{service};
  HttpClient api{http_api_client_settings()};
  // The transfer client trusts the fake service's CA and has a 1 s read timeout, so a 3 s stall
  // fails as an unfetched manifest.
  HttpClient transfer{[this] {
    auto settings = http_transfer_client_settings();
    settings.ca_file = service.ca_file();
    settings.read_timeout = std::chrono::milliseconds(1000);
    return settings;
  }()};
  // Installs both clients as the ones the code under test uses, for as long as the fixture lives.
  ScopedHttpClients clients{api, transfer};
  platform::emulated::TempDir folders;
  platform::emulated::TempDir installers;
  // What the updater's fetches may bring and take; set before start().
  framework::UpdaterLimits limits;
  // Created from folders, so it must be declared after it; value() aborts the test if creation
  // fails.
  std::unique_ptr<platform::emulated::EmulatedPlatform> emulated =
      platform::emulated::EmulatedPlatform::create({.folders_root = folders.path()}).value();
  ScopedOs os{emulated->platform()};
  std::shared_ptr<ConfigState> config_state;
  std::shared_ptr<updater::UpdaterState> updater_state = std::make_shared<updater::UpdaterState>();
  std::shared_ptr<windows::WindowsState> windows_state = std::make_shared<windows::WindowsState>();
  framework::testing::Harness h;
  // Null until start() builds the application.
  framework::App app{nullptr};

  std::mutex mutex;
  std::vector<std::string> events;
};

}  // namespace quorvel::testing
