#pragma once

// The whole program's account side as the web UI reaches it: the dispatcher's application on the emulated
// desktop, with the fake service as its API, the emulated browser behind the opener (it follows the sign-in
// page to the loopback listener, and hands a "quorvel:" link to the program as a second launch would), and
// the shell's own sign-in effects. Time is a manual clock; the test's thread is the main thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/url.hpp"
#include "fake_service/accounts.hpp"
#include "fake_service/fake_service.hpp"
#include "platform/emulated/emulated_browser.hpp"
#include "runtime/runtime.hpp"
#include "src/auth/keyring.hpp"
#include "src/auth/tokens.hpp"
#include "src/deep_links/deep_links.hpp"
#include "src/http.hpp"
#include "src/support/dispatch_fixture.hpp"
#include "src/tray/badge.hpp"
#include "src/tray/tray.hpp"
#include "src/windows/quickchat.hpp"

namespace quorvel::testing {

class SignInFixture : public commands::testing::DispatchFixture {
 protected:
  SignInFixture() {
    runtime_config.api_base_url = service.http_url();
    auth_state->hooks =
        AuthHooks{windows::quickchat_create_window, windows::quickchat_hide_window, tray::badge_set_count,
                  tray::tray_request_refresh, [this](const framework::App&) { ++drive_restarts; }};
    // Fast enough that a test which leaves a connection idle sees it closed without a long wait.
    auth_state->sign_in_options.loopback_read_timeout = std::chrono::milliseconds(300);
  }
  ~SignInFixture() override {
    opener->set_browser(nullptr);
    browser.reset();
  }

  // Builds the application; with `follow`, the emulated browser visits what the program opens.
  void start_with_browser(bool follow = true) {
    start();
    for (const char* name : {"quorvel://signed-in", "quorvel://signed-out"}) {
      h.app->listen(name, [this, name](const framework::Event& e) { events.push_back({name, e.payload}); });
    }
    if (!follow) return;
    platform::emulated::BrowserSettings settings;
    framework::App app = *h.app;
    settings.scheme_handler = [app](const std::string& url) {
      app.post([app, url] {
        deep_links::single_instance_callback(app, {"/opt/quorvel/quorvel.exe", url}, "/");
      });
    };
    browser = std::make_shared<platform::emulated::EmulatedBrowser>(std::move(settings));
    opener->set_browser(browser);
  }

  // As the browser would: visits the sign-in page the program opened last and answers where the service
  // sends it back (the redirect URI with a fresh code and the state).
  std::string issued_callback() {
    HttpRequest request;
    request.url = opener->requests().back().target;
    auto response = api.perform(request);
    EXPECT_TRUE(response && response->status == 302);
    return response ? response->header("location").value_or("") : "";
  }
  // A GET of the loopback listener, as the browser makes it.
  std::expected<HttpResponse, std::string> visit(const std::string& url) {
    HttpRequest request;
    request.url = url;
    return api.perform(request);
  }

  // Starts a command from the main window's page without waiting for its answer.
  std::shared_ptr<platform::emulated::PageReply> begin(const std::string& key,
                                                       const std::string& args = "{}") {
    return h.desktop.window("main")->page().call(key, args);
  }
  nlohmann::json answer_of(const std::shared_ptr<platform::emulated::PageReply>& reply) {
    EXPECT_TRUE(h.pump_until([&] { return reply->ready(); })) << "no answer";
    return nlohmann::json::parse(reply->json());
  }

  // Pumps until the sign-in has opened the browser and armed its wait.
  void until_waiting(std::size_t opened = 1) {
    EXPECT_TRUE(h.pump_until([&] { return opener->requests().size() >= opened && clock.armed() > 0; }));
    h.app->runtime().settle();
  }
  // Moves the manual clock on a helper thread while this one drives the main loop.
  void advance(base::nanoseconds by) {
    std::atomic<bool> done{false};
    std::thread mover([&] {
      h.app->runtime().advance_and_settle(by);
      done = true;
    });
    h.app->loop().run_until([&] { return done.load(); }, std::chrono::seconds(30));
    mover.join();
    h.pump();
  }

  std::optional<std::string> entry(std::string_view name) {
    return credential_get(credential_scope(*h.app), name).value();
  }
  // The sign-in URL the program opened last.
  base::Url opened_url() { return *base::Url::parse(opener->requests().back().target); }
  std::string redirect_uri() { return base::form_map(*opened_url().query())["redirect_uri"]; }

  fake::FakeService service;
  HttpClient api{[] {
    auto settings = http_api_client_settings();
    settings.total_timeout = std::chrono::seconds(5);
    return settings;
  }()};
  HttpClient transfer{http_transfer_client_settings()};
  ScopedHttpClients clients{api, transfer};
  std::shared_ptr<platform::emulated::EmulatedBrowser> browser;
  std::atomic<int> drive_restarts{0};
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

}  // namespace quorvel::testing
