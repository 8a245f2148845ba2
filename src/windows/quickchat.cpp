#include "src/windows/quickchat.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "framework/event_loop.hpp"
#include "runtime/runtime.hpp"
#include "src/auth/state.hpp"
#include "src/config/init_script.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/windows/main_window.hpp"
#include "src/windows/security.hpp"

namespace quorvel::windows {

namespace {

// Runs the quick chat window and its global shortcut. quickchat_create_window builds the window
// hidden, once, as main-thread work. quickchat_show toggles it: it sends a signed-out user to the
// main window, builds the window when it is missing, and hides it when visible; otherwise it
// places, shows and focuses it on the pointer's monitor. quickchat_register_shortcut replaces any
// registered shortcut with the one from the preferences and records the outcome, which
// quickchat_shortcut_error reports.
constexpr std::string_view kLog = "quorvel_desktop_lib::windows";
constexpr platform::LogicalSize kSize{680, 132};
constexpr platform::LogicalSize kMaxSize{680, 560};
constexpr double kCentringWidth = 680;
constexpr double kTopOffset = 0.22;

int32_t clamp_to_i32(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  // Unlike truncate_to_i32 in the pop-outs, this truncates first and then clamps; NaN still gives
  // 0.
  return static_cast<int32_t>(std::clamp(std::trunc(value), lo, hi));
}

int32_t clamp_to_i32(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Centred across the monitor's full bounds, a little above the middle.
platform::PhysicalPosition placement_on(const platform::Monitor& monitor) {
  // The 680 logical width is turned into physical pixels so that it centres on the monitor's
  // physical bounds.
  const int32_t width = clamp_to_i32(kCentringWidth * monitor.scale_factor);
  const int64_t left = int64_t(monitor.position.x) + (int64_t(monitor.size.width) - width) / 2;
  // Example: a 1920×1080 monitor at (0,0), scale 1.5, gives width 1020, left (1920 − 1020) / 2 =
  // 450 and top trunc(1080 × 0.22) = 237.
  const int64_t top = int64_t(monitor.position.y) + clamp_to_i32(double(monitor.size.height) * kTopOffset);
  return {clamp_to_i32(left), clamp_to_i32(top)};
}

std::optional<platform::Monitor> monitor_for(const framework::App& app, const framework::Window& quickchat) {
  if (auto pointer = app.cursor_position()) {
    // The pointer's monitor wins, so the window opens where the user is working; next comes the
    // window's own monitor.
    if (auto monitor = app.monitor_from_point(*pointer)) return monitor;
  }
  if (auto current = quickchat.current_monitor(); current && *current) return **current;
  // With no monitor, quickchat_show leaves the window where it is.
  return std::nullopt;
}

void quickchat_open_task(const framework::App& app) {
  app.runtime().spawn([app]() -> runtime::asio::awaitable<void> {
    quickchat_create_window(app);
    // The show runs only if the build produced a window; quick chat may be disabled or the build
    // may fail, and calling show without a window would spawn this task again.
    if (app.window(kQuickChatLabel)) quickchat_show(app);
    co_return;
  });
}

ShortcutErrorSlot& shortcut_error_slot() {
  // The slot is a function-local static, so it is built on first use.
  static ShortcutErrorSlot slot("shortcut error lock");
  return slot;
}

std::expected<void, CommandError> register_shortcut(const framework::App& app) {
  auto* shortcuts = app.facility<framework::GlobalShortcuts>();
  // Every registered shortcut is dropped first, so turning quick chat off or changing the shortcut
  // leaves no old binding active.
  if (shortcuts) (void)shortcuts->unregister_all();
  // When quick chat is disabled, the answer is success with nothing registered.
  if (!config_snapshot(app.state<ConfigState>()).quick_chat_enabled) return {};

  const std::string text = app.state<ConfigState>().prefs.lock()->quick_chat_shortcut;
  auto shortcut = framework::GlobalShortcuts::parse(text);
  if (!shortcut) {
    return std::unexpected(
        command_error_new(error_code::kShortcut, "That shortcut isn't valid. Try another one."));
  }
  // A missing facility counts as a failed registration and gets the same "used by another app"
  // answer.
  framework::Result<void> registered = shortcuts
                                           ? shortcuts->register_shortcut(*shortcut)
                                           : framework::fail("the global-shortcut facility is not installed");
  if (!registered) {
    log::warn(kLog, "couldn't register the quick chat shortcut: {}", registered.error().message);
    return std::unexpected(command_error_new(error_code::kShortcut, "That shortcut is used by another app."));
  }
  return {};
}

}  // namespace

void quickchat_create_window(const framework::App& app) {
  // Nothing is built while quick chat is disabled in the configuration.
  if (!config_snapshot(app.state<ConfigState>()).quick_chat_enabled) return;
  // One piece of main-thread work, so sign-in and a first show cannot both build it.
  (void)app.loop().call([&] {
    // The check and the build run in the same main-thread call, so a second caller finds the
    // window already made.
    if (app.window(kQuickChatLabel)) return;
    framework::WindowSettings settings;
    settings.label = std::string(kQuickChatLabel);
    settings.title = "Quick Chat";
    // The url is a relative path, unlike the pop-outs' absolute addresses.
    settings.url = "desktop/quick-chat";
    settings.inner_size = kSize;
    settings.max_inner_size = kMaxSize;
    settings.resizable = false;
    settings.decorations = false;
    settings.transparent = true;
    settings.effect = platform::WindowEffect::acrylic;
    settings.corner_radius = 12;
    settings.shadow = true;
    settings.always_on_top = true;
    settings.skip_taskbar = true;
    settings.visible = false;
    config::config_init_script(app, settings);
    auto window = app.create_window(std::move(settings));
    if (!window) {
      log::warn(kLog, "couldn't create the quick chat window: {}", window.error().message);
      return;
    }
    security_harden_webview(*window);
  });
}

void quickchat_hide_window(const framework::App& app) {
  // The size is reset to 680×132 on hide so that each show starts at the small size, whatever the
  // content grew to (up to 560 high).
  auto quickchat = app.window(kQuickChatLabel);
  if (!quickchat) return;
  (void)quickchat->hide();
  (void)quickchat->set_size(kSize);
}

void quickchat_show(const framework::App& app) {
  // A signed-out user gets the main window instead of quick chat.
  if (!auth_is_signed_in(app)) {
    window_show_main(app);
    return;
  }
  auto quickchat = app.window(kQuickChatLabel);
  if (!quickchat) {
    quickchat_open_task(app);
    return;
  }
  // A second press while it is visible hides it, so the shortcut toggles.
  if (quickchat->is_visible().value_or(false)) {
    quickchat_hide_window(app);
    return;
  }
  const base::Instant started = base::mono_now();
  if (auto monitor = monitor_for(app, *quickchat)) (void)quickchat->set_position(placement_on(*monitor));
  (void)quickchat->show();
  (void)quickchat->focus();
  (void)quickchat->emit("quorvel://quickchat-shown", nullptr);
  log::info(kLog, "quick chat shown in {} ms",
            std::chrono::duration_cast<std::chrono::milliseconds>(base::mono_now() - started).count());
}

void quickchat_shortcut_handler(const framework::App& app, const framework::Accelerator& shortcut,
                                const framework::ShortcutEvent& event) {
  (void)shortcut;
  // Only the press shows the window; the release is ignored, so one keystroke toggles once.
  if (event.state == framework::ShortcutState::pressed) quickchat_show(app);
}

std::expected<void, CommandError> quickchat_register_shortcut(const framework::App& app) {
  auto outcome = register_shortcut(app);
  *shortcut_error_lock() = outcome ? std::nullopt : std::optional<std::string>(outcome.error().message);
  return outcome;
}

ShortcutErrorSlot::Guard<std::optional<std::string>> shortcut_error_lock() {
  return shortcut_error_slot().lock();
}

std::optional<std::string> quickchat_shortcut_error() {
  auto& slot = shortcut_error_slot();
  auto held = slot.lock_even_if_poisoned();
  // A registration that failed half-way leaves nothing worth showing, and the preferences must still answer.
  if (slot.is_poisoned()) return std::nullopt;
  return *held;
}

}  // namespace quorvel::windows
