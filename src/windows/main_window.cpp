#include "src/windows/main_window.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "context/app_context.hpp"
#include "context/framework_hooks.hpp"
#include "framework/event_loop.hpp"
#include "platform/registry.hpp"
#include "runtime/runtime.hpp"
#include "src/config/init_script.hpp"
#include "src/events/events_state.hpp"
#include "src/os.hpp"
#include "src/windows/security.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::windows {

namespace {

constexpr std::string_view kLog = "quorvel_desktop_lib::windows";
constexpr std::string_view kPersonalizeKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr platform::Color kDarkBackground{11, 11, 15, 255};
constexpr platform::Color kLightBackground{255, 255, 255, 255};
constexpr base::seconds kAppReadyWait{4};
constexpr base::seconds kUnloadAfter{1800};

int64_t whole_ms_since(base::Instant from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(base::mono_now() - from).count();
}

// Dark only when the system says so in the one value it keeps for applications; anything unreadable is
// light.
bool system_theme_is_dark() {
  auto key = os().registry.open_key(platform::RegistryHive::current_user, kPersonalizeKey,
                                    platform::RegistryAccess::read);
  if (!key) return false;
  auto value = platform::read_value(**key, "AppsUseLightTheme");
  if (!value || value->type != platform::RegistryType::dword || value->data.size() != 4) return false;
  const auto& d = value->data;
  const uint32_t light = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
  return light == 0;
}

framework::Result<framework::Window> build_main(const framework::App& app) {
  if (auto existing = app.window(kMainLabel)) return *existing;

  framework::WindowSettings settings = context::framework_window_settings(context::main_window_settings());
  settings.visible = false;
  const BackgroundColor background = window_background_color(app);
  settings.background_color = background.color;
  settings.theme = background.dark ? platform::Theme::dark : platform::Theme::light;
  config::config_init_script(app, settings);

  auto window = app.create_window(std::move(settings));
  if (!window) return window;
  security_harden_webview(*window);

  auto& state = app.state<WindowsState>();
  {
    auto queue = state.queue.lock();
    state.main_ready = false;
  }
  *state.main_created_at.lock() = base::mono_now();
  ++state.main_builds;
  spawn_app_ready_timer(app);
  return window;
}

void app_ready_timeout(const framework::App& app) {
  auto& state = app.state<WindowsState>();
  if (state.main_ready || state.start_hidden) return;
  auto main = app.window(kMainLabel);
  if (!main) return;
  log::warn(kLog, "app_ready not received within 4 s; showing main anyway");
  (void)main->show();
}

void window_create_main_task(const framework::App& app) {
  app.runtime().spawn([app]() -> runtime::asio::awaitable<void> {
    if (auto made = window_create_main(app); !made) {
      log::error(kLog, "couldn't create the main window: {}", made.error().message);
    }
    co_return;
  });
}

void window_unload_main_task(const framework::App& app, uint64_t generation) {
  app.runtime().spawn([app, generation]() -> runtime::asio::awaitable<void> {
    co_await runtime::sleep(kUnloadAfter);
    auto& state = app.state<WindowsState>();
    if (state.visibility_generation != generation) co_return;
    if (state.voice_registered) co_return;
    auto main = app.window(kMainLabel);
    if (!main) co_return;
    auto visible = main->is_visible();
    if (!visible || *visible) co_return;
    log::info(kLog, "main hidden for 30 minutes; unloading its WebView");
    {
      auto queue = state.queue.lock();
      state.main_ready = false;
    }
    // Destroyed rather than closed: a close request would be turned into another hide.
    (void)main->destroy();
  });
}

}  // namespace

BackgroundColor window_background_color(const framework::App& app) {
  const std::optional<std::string> theme = app.state<ConfigState>().prefs.lock()->theme;
  if (theme == "light") return {kLightBackground, false};
  if (theme == "dark") return {kDarkBackground, true};
  return system_theme_is_dark() ? BackgroundColor{kDarkBackground, true}
                                : BackgroundColor{kLightBackground, false};
}

framework::Result<framework::Window> window_create_main(const framework::App& app) {
  // The look-up and the build run as one piece of main-thread work, so two callers cannot both find the
  // window missing.
  std::optional<framework::Result<framework::Window>> made;
  if (!app.loop().call([&] { made = build_main(app); }) || !made) {
    return framework::fail("the application has ended");
  }
  return std::move(*made);
}

void spawn_app_ready_timer(const framework::App& app) {
  auto& state = app.state<WindowsState>();
  const uint64_t build = state.main_builds.load();
  state.ready_fallback_for = build;
  app.runtime().spawn([app, build]() -> runtime::asio::awaitable<void> {
    co_await runtime::sleep(kAppReadyWait);
    // A window built since has a fallback of its own, with its own 4 s: this one must not show it early.
    uint64_t armed = build;
    if (!app.state<WindowsState>().ready_fallback_for.compare_exchange_strong(armed, 0)) co_return;
    app_ready_timeout(app);
  });
}

void window_show_main(const framework::App& app) {
  auto& state = app.state<WindowsState>();
  state.start_hidden = false;
  ++state.visibility_generation;

  if (auto main = app.window(kMainLabel); !main) {
    window_create_main_task(app);
  } else if (state.main_ready) {
    const base::Instant started = base::mono_now();
    const bool was_visible = main->is_visible().value_or(false);
    (void)main->unminimize();
    (void)main->show();
    (void)main->focus();
    if (!was_visible) log::info(kLog, "main shown from the tray in {} ms", whole_ms_since(started));
  } else {
    // A window started hidden whose web UI never answered would otherwise stay out of reach. One waiting
    // fallback is enough: it shows the window when it fires.
    const uint64_t build = state.main_builds;
    if (build == 0 || state.ready_fallback_for != build) spawn_app_ready_timer(app);
  }
  (void)app.emit("quorvel://resume", nullptr);
}

void window_hide_main(const framework::App& app, const framework::Window& main) {
  (void)main.hide();
  (void)app.emit("quorvel://pause", nullptr);
  events::events_set_presence(app.state<events::EventsState>(), false);
  const uint64_t generation = ++app.state<WindowsState>().visibility_generation;
  window_unload_main_task(app, generation);
}

void emit_to_main_or_queue(const framework::App& app, const std::string& event,
                           const nlohmann::json& payload) {
  auto& state = app.state<WindowsState>();
  std::optional<framework::Window> main;
  {
    // Decided under the queue's lock: app_ready marks the window ready and empties the queue in one step, so
    // an event is either in the queue it empties or sent here.
    auto queue = state.queue.lock();
    if (state.main_ready) main = app.window(kMainLabel);
    if (!main) {
      queue->push_back(QueuedEvent{event, payload});
      while (queue->size() > kMainQueueLimit) queue->pop_front();
      return;
    }
  }
  (void)main->emit(event, payload);
}

void prefs_mark_close_hint_shown(ConfigState& state) {
  prefs_update(state, [](prefs::DesktopPrefs& prefs) { prefs.close_hint_shown = true; });
}

}  // namespace quorvel::windows
