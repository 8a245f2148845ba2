/*
 * Sets up the emulated surroundings from environment variables and supplies the user steps a page
 * script can run against the emulated platform. from_environment reads the settings;
 * emulated_world_apply points the HTTP clients at a given authority file and, when asked, attaches
 * an emulated browser to the emulated opener. Each step reads its inputs from a JSON step; the
 * waiting steps poll through look_for until they find a match, the step's time runs out or the
 * script stops, and every step answers with a sentence or an error text.
 */
#include "src/startup/emulated_world.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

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
  // An unset variable and an empty one both give an empty string, which emulated_world_apply
  // treats as not set.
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
  // Only the first call makes the clients; later calls return at once, even with another file.
  // scoped is declared last, so at exit it is destroyed before the two clients it was made from.
  if (scoped) return;
  api.emplace(trusting(http_api_client_settings(), ca));
  transfer.emplace(trusting(http_transfer_client_settings(), ca));
  scoped.emplace(*api, *transfer);
}

using Found = std::expected<std::string, std::string>;

// Asks `look` every 20 ms until it finds something, the step's time is up or the script stops.
template <class T, class F>
std::optional<T> look_for(const nlohmann::json& step, const std::stop_token& stop, F look) {
  // timeout_ms defaults to 10000, so a step without one waits up to ten seconds.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(step.value("timeout_ms", 10'000));
  std::mutex mutex;
  std::condition_variable_any wake;
  while (true) {
    // look runs before the deadline is checked, so even a zero timeout gets one look.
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
    // The first toast whose first text equals the title wins; toasts without text never match,
    // which is what lets describe read texts.front().
    if (!toast.content.texts.empty() && toast.content.texts.front() == title) return toast;
  }
  return std::nullopt;
}

std::string describe(const platform::emulated::ShownToast& toast) {
  // A toast titled "Saved" with body "Done" and buttons "Open" and "Later" reads: toast "Saved"
  // saying "Done" with buttons Open, Later.
  std::string text = "toast \"" + toast.content.texts.front() + "\"";
  if (toast.content.texts.size() > 1) text += " saying \"" + toast.content.texts[1] + "\"";
  std::string buttons;
  for (const auto& button : toast.content.buttons) buttons += (buttons.empty() ? "" : ", ") + button.content;
  return text + (buttons.empty() ? " with no buttons" : " with buttons " + buttons);
}

std::filesystem::path in_profile(platform::emulated::EmulatedPlatform& system, const nlohmann::json& step) {
  auto profile = system.known_folders().path(platform::KnownFolder::profile);
  // Without a profile folder, the step's path is returned as a relative path.
  return (profile ? *profile : std::filesystem::path()) / step.value("path", std::string());
}

std::vector<std::string> items_under(const std::filesystem::path& folder) {
  std::vector<std::string> items;
  std::error_code ec;
  // A folder that can't be listed, or an error partway, ends the walk and keeps what was found;
  // entries are relative to the folder and sorted.
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    items.push_back(it->path().lexically_relative(folder).string());
  std::sort(items.begin(), items.end());
  return items;
}

// A file's text for a log line: its first line, cut short.
std::string excerpt(std::string_view text) {
  // find gives npos when there is no line break, so the cut falls at 60 characters; "ab\ncd" gives
  // "ab".
  text = text.substr(0, std::min(text.find('\n'), std::size_t{60}));
  return std::string(text);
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
    // The events client gets the same authority file as the two shared HTTP clients.
    app.state<events::EventsState>().client.ca_file = world.trusted_ca;
    log::info(log::kRoot, "trusting the authorities in {} in place of the system's",
              world.trusted_ca.string());
  }
  if (!world.browser_visits) return nullptr;
  auto* opener = app.facility<framework::Opener>();
  // Only the emulated opener backend can take a browser; with any other backend, or none, no
  // browser is made and nullptr is returned.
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
  // The steps hold references to the platform's toasts and to system, which must outlive the
  // returned steps.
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
    // The toast is clicked by its app id, tag and group, so the click goes to the toast found
    // above.
    auto clicked = toasts.click_button({toast->app_id, toast->tag, toast->group}, button);
    if (!clicked) return std::unexpected("couldn't click " + button + ": " + clicked.error().message);
    return "clicked " + button + " on the toast \"" + title + "\"";
  };
  steps["list_folder"] = [&system](const nlohmann::json& step, const std::stop_token& stop) -> Found {
    const auto folder = in_profile(system, step);
    const auto wanted = step.value("at_least", std::size_t{1});
    auto items =
        look_for<std::vector<std::string>>(step, stop, [&]() -> std::optional<std::vector<std::string>> {
          auto found = items_under(folder);
          // Too few items counts as not found yet, so the listing is retried until at_least
          // (default 1) items appear.
          if (found.size() < wanted) return std::nullopt;
          return found;
        });
    if (!items)
      return std::unexpected(fmt::format("{} holds fewer than {} items", step.value("path", ""), wanted));
    return fmt::format("{} holds {} items: {}", step.value("path", ""), items->size(),
                       fmt::join(*items, ", "));
  };
  // Reading and writing don't wait: the stop token is unused and the result is immediate.
  steps["read_file"] = [&system](const nlohmann::json& step, const std::stop_token&) -> Found {
    auto read = system.cloud_files().user_read_all(in_profile(system, step));
    if (!read) return std::unexpected(read.error().message);
    return fmt::format("read {} ({} bytes): \"{}\"", step.value("path", ""), read->size(), excerpt(*read));
  };
  steps["write_file"] = [&system](const nlohmann::json& step, const std::stop_token&) -> Found {
    const std::string text = step.value("text", std::string());
    auto written = system.cloud_files().user_write(in_profile(system, step), 0, text);
    if (!written) return std::unexpected(written.error().message);
    return fmt::format("wrote {} ({} bytes)", step.value("path", ""), text.size());
  };
  steps["see_synced"] = [&system](const nlohmann::json& step, const std::stop_token& stop) -> Found {
    const auto item = in_profile(system, step);
    auto synced = look_for<bool>(step, stop, [&]() -> std::optional<bool> {
      auto info = system.cloud_files().placeholder_info(item);
      if (!info || !info->in_sync) return std::nullopt;
      return true;
    });
    if (!synced) return std::unexpected(step.value("path", "") + " never showed as in sync");
    return step.value("path", "") + " shows as in sync";
  };
  return steps;
}

}  // namespace quorvel::startup
