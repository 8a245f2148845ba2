#include "src/menu/actions.hpp"

#include <algorithm>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "runtime/runtime.hpp"
#include "src/auth/account.hpp"
#include "src/deep_links/deep_links.hpp"
#include "src/menu/menu_state.hpp"
#include "src/menu/pause.hpp"
#include "src/security/external.hpp"
#include "src/updater/check.hpp"
#include "src/windows/main_window.hpp"
#include "src/windows/popout.hpp"
#include "src/windows/quickchat.hpp"

namespace quorvel::menu {

namespace {

constexpr std::string_view kMainLabel = "main";
constexpr std::string_view kQuickChatLabel = "quickchat";
// The rest of such an id is a window label, in the form menu_build_window gives its Window
// entries.
constexpr std::string_view kWindowFocusPrefix = "window.focus.";
constexpr std::string_view kTrayItemPrefix = "tray.item.";
constexpr const char* kMenuEvent = "quorvel://menu";

std::string docs_url() {
  return std::string("https://") + build::kDocsHost + "/docs/guide/desktop-app";
}

// The main window is shown before the event is handed to emit_to_main_or_queue.
void show_main_then_send(const framework::App& app, const char* event, const nlohmann::json& payload) {
  windows::window_show_main(app);
  windows::emit_to_main_or_queue(app, event, payload);
}

void focus_window(const framework::App& app, const std::string& label) {
  // The main window goes through window_show_main, the same path as "tray.open", instead of the
  // unminimize/show/focus steps below.
  if (label == kMainLabel) {
    windows::window_show_main(app);
    return;
  }
  auto window = app.window(label);
  // A label with no window, such as a pop-out closed after the menu was built, is ignored.
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
}

void forward_to_focused(const framework::App& app, const std::string& id) {
  // There is no target only when no other window is focused and the main window is gone too.
  auto target = window_focused(app);
  if (!target) return;
  (void)app.emit_to(target->label(), kMenuEvent, nlohmann::json{{"id", id}});
}

}  // namespace

void menu_handle_event(const framework::App& app, const std::string& id) {
  if (id == "tray.open") {
    windows::window_show_main(app);
  } else if (id == "tray.quit") {
    app.exit(0);
  } else if (id == "help.docs") {
    (void)security::open_in_browser(app, docs_url());
  } else if (id == "app.about") {
    show_main_then_send(app, kMenuEvent, {{"id", "app.about"}});
  } else if (id == "app.settings" || id == "tray.settings") {
    show_main_then_send(app, kMenuEvent, {{"id", "app.settings"}});
  } else if (id == "tray.inbox") {
    // The tray's inbox item is sent as a notification tap with a null id and the deep link
    // "/inbox", the same payload shape notification_tap emits.
    show_main_then_send(app, "quorvel://notification-tap", {{"id", nullptr}, {"deepLink", "/inbox"}});
  } else if (id == "app.updates" || id == "tray.updates") {
    app.runtime().spawn(
        [app]() -> boost::asio::awaitable<void> { (void)co_await updater::updater_run_check(app, true); });
  } else if (id == "tray.signout") {
    spawn_sign_out(app);
  } else if (id == "tray.quickchat" || id == "file.quickChat") {
    windows::quickchat_show(app);
  } else if (id == "tray.pause.1h") {
    notifications_pause(app, "1h");
  } else if (id == "tray.pause.tomorrow") {
    notifications_pause(app, "tomorrow");
  } else if (id == "tray.pause.off") {
    notifications_pause(app, "off");
  } else if (id == "file.newWindow") {
    window_new_from_menu(app);
  } else if (id == "file.closeWindow") {
    if (auto window = window_focused(app)) (void)window->close();
  } else if (id == "view.zoomIn") {
    window_zoom(app, +1);
  } else if (id == "view.zoomOut") {
    window_zoom(app, -1);
  } else if (id == "view.zoomReset") {
    window_zoom(app, 0);
  } else if (id.starts_with(kWindowFocusPrefix)) {
    focus_window(app, id.substr(kWindowFocusPrefix.size()));
  } else if (id.starts_with(kTrayItemPrefix)) {
    deep_links::spawn_notification_tap(app, id.substr(kTrayItemPrefix.size()));
  } else {
    // Ids the application menu offers but this chain does not match, such as "go.inbox" or
    // "edit.find", end up here.
    forward_to_focused(app, id);
  }
}

framework::Builder& register_menu_handler(framework::Builder& builder) {
  return builder.on_menu_event(menu_handle_event);
}

std::optional<framework::Window> window_focused(const framework::App& app) {
  for (auto& window : app.windows()) {
    if (window.label() == kQuickChatLabel) continue;
    // A failed focus query counts as unfocused; the first focused window in app.windows() order
    // wins.
    if (window.is_focused().value_or(false)) return std::move(window);
  }
  return app.window(kMainLabel);
}

void window_zoom(const framework::App& app, int step) {
  auto window = window_focused(app);
  if (!window) return;
  auto levels = app.state<MenuState>().zoom_levels.lock();
  // A label's first zoom action starts it at index 4, the factor 1.0.
  auto [entry, inserted] = levels->try_emplace(window->label(), kZoomDefaultIndex);
  unsigned& index = entry->second;
  // kTop is 8, the index of 1.75.
  constexpr unsigned kTop = std::size(kZoomFactors) - 1;
  if (step > 0) {
    // At index 8 a step in stays at 8; at index 0 a step out stays at 0, which also keeps the
    // unsigned index from wrapping below zero.
    index = std::min(index + 1, kTop);
  } else if (step < 0) {
    index = index == 0 ? 0 : index - 1;
  } else {
    index = kZoomDefaultIndex;
  }
  // Set under the lock, so two zoom steps reach the web view in the order they were counted.
  (void)window->set_zoom(kZoomFactors[index]);
}

void window_new_from_menu(const framework::App& app) {
  app.runtime().spawn(windows::window_new_window_task(app, "/"));
}

// The handle is returned, but menu_handle_event drops it.
runtime::TaskHandle spawn_sign_out(const framework::App& app) {
  return app.runtime().spawn(auth_revoke_and_sign_out(app));
}

}  // namespace quorvel::menu
