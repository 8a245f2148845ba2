#include "src/startup/emulated_world.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "base/log.hpp"
#include "context/app_context.hpp"
#include "framework/facilities/opener.hpp"
#include "platform/emulated/emulated_browser.hpp"
#include "platform/emulated/emulated_platform.hpp"
#include "src/deep_links/deep_links.hpp"
#include "src/events/events_state.hpp"
#include "src/http.hpp"

namespace quorvel::startup {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

HttpClientSettings trusting(HttpClientSettings settings, const std::filesystem::path& ca) {
  settings.ca_file = ca;
  return settings;
}

// The clients that trust the world's authorities; once made they serve the process until it ends.
void trust_for_http(const std::filesystem::path& ca) {
  static std::optional<HttpClient> api;
  static std::optional<HttpClient> transfer;
  static std::optional<ScopedHttpClients> scoped;
  if (scoped) return;
  api.emplace(trusting(http_api_client_settings(), ca));
  transfer.emplace(trusting(http_transfer_client_settings(), ca));
  scoped.emplace(*api, *transfer);
}

using Found = std::expected<std::string, std::string>;

// Asks `look` every 20 ms until it finds something, the step's time is up or the script stops.
template <class T, class F>
std::optional<T> look_for(const nlohmann::json& step, const std::stop_token& stop, F look) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(step.value("timeout_ms", 10'000));
  std::mutex mutex;
  std::condition_variable_any wake;
  while (true) {
    if (auto found = look()) return found;
    std::unique_lock held(mutex);
    if (std::chrono::steady_clock::now() >= deadline ||
        wake.wait_for(held, stop, std::chrono::milliseconds(20), [] { return false; }) ||
        stop.stop_requested())
      return std::nullopt;
  }
}

std::optional<platform::emulated::ShownToast> toast_titled(platform::emulated::EmulatedToasts& toasts,
                                                           const std::string& title) {
  for (auto& toast : toasts.shown(context::kIdentifier)) {
    if (!toast.content.texts.empty() && toast.content.texts.front() == title) return toast;
  }
  return std::nullopt;
}

std::string describe(const platform::emulated::ShownToast& toast) {
  std::string text = "toast \"" + toast.content.texts.front() + "\"";
  if (toast.content.texts.size() > 1) text += " saying \"" + toast.content.texts[1] + "\"";
  std::string buttons;
  for (const auto& button : toast.content.buttons) buttons += (buttons.empty() ? "" : ", ") + button.content;
  return text + (buttons.empty() ? " with no buttons" : " with buttons " + buttons);
}

}  // namespace

EmulatedWorld EmulatedWorld::from_environment() {
  EmulatedWorld world;
  world.trusted_ca = environment("QUORVEL_EMULATED_CA");
  world.browser_visits = environment("QUORVEL_EMULATED_BROWSER") == "visit";
  return world;
}

std::shared_ptr<platform::emulated::EmulatedBrowser> emulated_world_apply(const framework::App& app,
                                                                          const EmulatedWorld& world) {
  if (!world.trusted_ca.empty()) {
    trust_for_http(world.trusted_ca);
    app.state<events::EventsState>().client.ca_file = world.trusted_ca;
    log::info(log::kRoot, "trusting the authorities in {} in place of the system's",
              world.trusted_ca.string());
  }
  if (!world.browser_visits) return nullptr;
  auto* opener = app.facility<framework::Opener>();
  auto* backend = opener ? dynamic_cast<framework::EmulatedOpener*>(&opener->backend()) : nullptr;
  if (!backend) return nullptr;
  platform::emulated::BrowserSettings settings;
  settings.ca_file = world.trusted_ca;
  // The system starts the registered program with the link; the running one gets it as a second launch.
  settings.scheme_handler = [app](const std::string& url) {
    app.post([app, url] {
      deep_links::single_instance_callback(app, {app.args().empty() ? "quorvel" : app.args().front(), url},
                                           "/");
    });
  };
  auto browser = std::make_shared<platform::emulated::EmulatedBrowser>(std::move(settings));
  backend->set_browser(browser);
  return browser;
}

framework::PageUserSteps emulated_user_steps(platform::emulated::EmulatedPlatform& system) {
  auto& toasts = system.toasts();
  framework::PageUserSteps steps;
  steps["see_toast"] = [&toasts](const nlohmann::json& step, const std::stop_token& stop) -> Found {
    const std::string title = step.value("title", std::string());
    auto toast =
        look_for<platform::emulated::ShownToast>(step, stop, [&] { return toast_titled(toasts, title); });
    if (!toast) return std::unexpected("no toast \"" + title + "\" showed");
    return "sees the " + describe(*toast);
  };
  steps["click_toast"] = [&toasts](const nlohmann::json& step, const std::stop_token& stop) -> Found {
    const std::string title = step.value("title", std::string());
    const std::string button = step.value("button", std::string());
    auto toast =
        look_for<platform::emulated::ShownToast>(step, stop, [&] { return toast_titled(toasts, title); });
    if (!toast) return std::unexpected("no toast \"" + title + "\" showed");
    auto clicked = toasts.click_button({toast->app_id, toast->tag, toast->group}, button);
    if (!clicked) return std::unexpected("couldn't click " + button + ": " + clicked.error().message);
    return "clicked " + button + " on the toast \"" + title + "\"";
  };
  return steps;
}

}  // namespace quorvel::startup
