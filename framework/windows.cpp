// Windows: building them, their operations, their events, and what their web views serve.

#include <algorithm>
#include <cmath>
#include <utility>

#include <boost/url/parse.hpp>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "framework/app.hpp"
#include "framework/detail/app_core.hpp"
#include "framework/window.hpp"

namespace quorvel::framework {

namespace detail {

namespace {

constexpr std::string_view kLog = "quorvel_framework::window";

// Copies only the settings the platform window takes. The URL, the init scripts and the navigation
// and new-window callbacks stay in the entry and are wired to the web view by create_window.
platform::WindowOptions options_of(const WindowSettings& s) {
  platform::WindowOptions o;
  o.name = s.label;
  o.title = s.title;
  o.inner_size = s.inner_size;
  o.min_inner_size = s.min_inner_size;
  o.max_inner_size = s.max_inner_size;
  o.position = s.position;
  o.visible = s.visible;
  o.decorations = s.decorations;
  o.transparent = s.transparent;
  o.always_on_top = s.always_on_top;
  o.skip_taskbar = s.skip_taskbar;
  o.focus = s.focus;
  o.resizable = s.resizable;
  o.maximizable = s.maximizable;
  o.shadow = s.shadow;
  o.drag_drop = s.drag_drop;
  o.effect = s.effect;
  o.corner_radius = s.corner_radius;
  o.background_color = s.background_color;
  o.theme = s.theme;
  o.zoom_hotkeys_enabled = s.zoom_hotkeys_enabled;
  o.browser_arguments = s.browser_arguments;
  return o;
}

}  // namespace

// Accepts a non-empty name made of ASCII letters, digits, '-', '/', ':' and '_'. For example,
// "desktop/quick-chat" passes, while "quick chat" fails on the space.
bool valid_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::string AppCore::resolve_url(const std::string& url) const {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (parsed) return url;
  std::string route = url;
  while (!route.empty() && route.front() == '/') route.erase(route.begin());
  return std::string(kAppOrigin) + "/" + route;
}

std::optional<platform::ResourceResponse> AppCore::serve(const platform::ResourceRequest& request) const {
  auto parsed = boost::urls::parse_absolute_uri(request.url);
  if (!parsed) return std::nullopt;
  const std::string scheme(parsed->scheme());
  const std::string host(parsed->encoded_host());
  // Two origins count as the application's: http or https with the host that follows "//" in
  // kAppOrigin, and the asset scheme with host localhost. Requests to any other origin get no
  // answer from here.
  const bool app_origin =
      ((scheme == "http" || scheme == "https") && host == kAppOrigin.substr(kAppOrigin.find("//") + 2)) ||
      (scheme == kAssetScheme && host == "localhost");
  if (!app_origin) return std::nullopt;
  std::string path(parsed->encoded_path());
  // An empty path is served as the root, "/".
  if (path.empty()) path = "/";
  if (config.assets) {
    if (auto response = config.assets(request, path)) return response;
  }
  // An app-origin path that the assets function does not answer gets a plain-text 404. So does
  // every path when there is no assets function.
  platform::ResourceResponse missing;
  missing.status = 404;
  missing.headers = {{"Content-Type", "text/plain"}};
  const std::string_view body = "not found";
  missing.body.assign(body.begin(), body.end());
  return missing;
}

// Returns a shared pointer, so the entry stays alive for the caller even if the window is removed
// in the meantime.
std::shared_ptr<WindowEntry> AppCore::find_window(std::string_view label) const {
  std::lock_guard held(windows_mutex);
  auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second;
}

// A snapshot taken under the lock, in the map's sorted label order.
std::vector<std::string> AppCore::window_labels() const {
  std::lock_guard held(windows_mutex);
  std::vector<std::string> labels;
  for (const auto& [label, entry] : windows) labels.push_back(label);
  return labels;
}

Result<Window> AppCore::create_window(WindowSettings settings) {
  // The whole creation runs on the main thread. Labels must be valid and unused, and nothing is
  // created once the application is torn down.
  return on_main<Window>([&]() -> Result<Window> {
    if (torn_down) return fail("the application has ended");
    if (!valid_name(settings.label)) return fail("window label `" + settings.label + "` is not valid");
    if (find_window(settings.label)) return fail("a window labelled `" + settings.label + "` already exists");

    const std::string label = settings.label;
    auto weak_core = weak();
    // Native events are posted to the loop rather than handled where the platform raises them.
    // Both the sink and the posted task hold only a weak core, so neither keeps the application
    // alive, and an event is dropped if the core goes away in between.
    auto sink = [weak_core, label](platform::NativeWindowEvent event) {
      if (auto core = weak_core.lock()) {
        core->loop.post([weak_core, label, event] {
          if (auto core = weak_core.lock()) core->native_window_event(label, event);
        });
      }
    };
    auto native = ui.windows->create_window(options_of(settings), sink);
    if (!native) return std::unexpected(from_platform(native.error()));

    auto entry = std::make_shared<WindowEntry>();
    entry->label = label;
    entry->settings = std::move(settings);
    entry->native = std::move(*native);
    platform::WebView& webview = entry->native->webview();

    // The page's requests reach the program's handlers on the main thread; a loop that has ended answers
    // for them (navigation refused, no new window).
    std::weak_ptr<WindowEntry> weak_entry = entry;
    // Once the core is gone, the page is answered with false and a JSON string as its text.
    webview.set_bridge_handler(
        [weak_core, label](platform::BridgeMessage message, platform::BridgeReplySink reply) {
          if (auto core = weak_core.lock()) {
            core->bridge_message(label, std::move(message), std::move(reply));
          } else {
            reply(false, "\"the application has ended\"");
          }
        });
    // A navigation is refused once the core or the entry is gone and allowed when there is no
    // callback. Otherwise the callback decides, run on the main thread through loop.call.
    webview.set_navigation_handler([weak_core, weak_entry](const std::string& url) {
      auto core = weak_core.lock();
      auto entry = weak_entry.lock();
      if (!core || !entry) return false;
      if (!entry->settings.on_navigation) return true;
      bool allowed = false;
      core->loop.call([&] { allowed = entry->settings.on_navigation(url); });
      return allowed;
    });
    webview.set_new_window_handler([weak_core, weak_entry](const platform::NewWindowRequest& request) {
      auto core = weak_core.lock();
      auto entry = weak_entry.lock();
      // As with navigation, except that any missing piece, including the callback, answers deny.
      if (!core || !entry || !entry->settings.on_new_window) return platform::NewWindowAnswer::deny;
      auto answer = platform::NewWindowAnswer::deny;
      core->loop.call([&] { answer = entry->settings.on_new_window(request); });
      return answer;
    });
    webview.set_resource_handler([weak_core](const platform::ResourceRequest& request) {
      auto core = weak_core.lock();
      return core ? core->serve(request) : std::nullopt;
    });

    // Facilities' scripts come before the window's own, so the program's scripts run after the
    // framework's at each document start.
    std::vector<platform::InitScript> scripts;
    for (const auto& facility : facilities) {
      auto more = facility->init_scripts();
      scripts.insert(scripts.end(), more.begin(), more.end());
    }
    scripts.insert(scripts.end(), entry->settings.init_scripts.begin(), entry->settings.init_scripts.end());
    // A script that cannot be added destroys the native window and fails the creation before the
    // window is ever registered.
    for (auto& script : scripts) {
      if (auto added = webview.add_init_script(std::move(script)); !added) {
        (void)entry->native->destroy();
        return std::unexpected(from_platform(added.error()));
      }
    }

    {
      // The window is registered before its first navigation, so events and page requests raised
      // while it loads can find it.
      std::lock_guard held(windows_mutex);
      windows.emplace(label, entry);
    }
    // A failed first load is only logged; the window is still returned and facilities are still
    // told of it.
    if (auto loaded = webview.navigate(resolve_url(entry->settings.url)); !loaded) {
      log::warn(kLog, "couldn't load the page of window {}: {}", label, loaded.error().message);
    }
    Window window(weak_core, label);
    for (const auto& facility : facilities) facility->on_window_created(window);
    return window;
  });
}

void AppCore::native_window_event(const std::string& label, platform::NativeWindowEvent event) {
  // Events posted before a window was destroyed arrive after it is unregistered and are dropped
  // here.
  if (!find_window(label)) return;
  switch (event) {
    case platform::NativeWindowEvent::close_requested: {
      const auto request = WindowEvent::close_requested();
      dispatch_window_event(label, request);
      // A close request that no facility or handler prevented destroys the window.
      if (!request.close_prevented()) (void)destroy_window(label);
      break;
    }
    case platform::NativeWindowEvent::focused:
      dispatch_window_event(label, WindowEvent::focus_changed(true));
      break;
    case platform::NativeWindowEvent::unfocused:
      dispatch_window_event(label, WindowEvent::focus_changed(false));
      break;
  }
}

// Facilities hear the event before the program's handler, and all receivers get the same event, so
// a prevent_close made by any of them is seen afterwards by native_window_event.
void AppCore::dispatch_window_event(const std::string& label, const WindowEvent& event) {
  Window window(weak(), label);
  for (const auto& facility : facilities) facility->on_window_event(window, event);
  if (window_handler) window_handler(window, event);
}

Result<void> AppCore::destroy_window(const std::string& label) {
  return on_main<void>([&]() -> Result<void> {
    std::shared_ptr<WindowEntry> entry;
    {
      std::lock_guard held(windows_mutex);
      auto found = windows.find(label);
      if (found == windows.end()) return fail("window `" + label + "` not found");
      entry = found->second;
    }
    // The native window is destroyed before the entry is removed. A failed destroy therefore
    // leaves the window registered and reports the platform's error.
    if (auto done = entry->native->destroy(); !done) return std::unexpected(from_platform(done.error()));
    {
      std::lock_guard held(windows_mutex);
      windows.erase(label);
    }
    {
      std::lock_guard held(listeners_mutex);
      // Page listeners registered for this label are dropped along with it.
      std::erase_if(page_listeners, [&](const PageListener& l) { return l.label == label; });
    }
    // The destroyed event, and then, when it was the last window, the framework's exit request without a
    // code.
    auto weak_core = weak();
    // Posted rather than run inline. The emptiness check follows the destroyed event, so a window
    // created by a destroyed-event handler keeps the loop from being asked to exit.
    loop.post([weak_core, label] {
      auto core = weak_core.lock();
      if (!core) return;
      core->dispatch_window_event(label, WindowEvent::destroyed());
      bool none_left = false;
      {
        std::lock_guard held(core->windows_mutex);
        none_left = core->windows.empty();
      }
      if (none_left) core->request_exit(std::nullopt);
    });
    return {};
  });
}

}  // namespace detail

// ---- Window

namespace {

// Locks the core, runs `op` on the window's native object through with_window, and turns a
// platform error into an Error. For void results, only the success is kept.
template <class T, class F>
Result<T> native_op(const std::weak_ptr<detail::AppCore>& weak, const std::string& label, F&& op) {
  auto core = weak.lock();
  if (!core) return fail("the application has ended");
  return core->with_window<T>(label, [&](detail::WindowEntry& entry) -> Result<T> {
    auto result = op(*entry.native);
    if (!result) return std::unexpected(from_platform(result.error()));
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  });
}

// Rounds to the nearest pixel: (100.4, 50) at scale 1.5 becomes (151, 75).
PhysicalPosition to_physical(LogicalPosition p, double scale) {
  return {static_cast<int32_t>(std::lround(p.x * scale)), static_cast<int32_t>(std::lround(p.y * scale))};
}

// Negative products are clamped to 0 before the unsigned cast, so a width of -10 gives 0.
PhysicalSize to_physical(LogicalSize s, double scale) {
  return {static_cast<uint32_t>(std::max(0L, std::lround(s.width * scale))),
          static_cast<uint32_t>(std::max(0L, std::lround(s.height * scale)))};
}

}  // namespace

// A handle kept past its application is a fatal error here, unlike the operations, which return an
// Error.
App Window::app() const {
  auto core = core_.lock();
  if (!core) base::fatal("a window handle outlived its application");
  return core->app();
}

// Each use of the macro defines a no-argument operation that forwards to the native window's
// method named in `call`.
#define QUORVEL_WINDOW_OP(method, T, call)                                                  \
  Result<T> Window::method() const {                                                        \
    return native_op<T>(core_, label_, [](platform::NativeWindow& w) { return w.call(); }); \
  }
// close maps to the native request_close, unlike destroy, which goes through destroy_window.
QUORVEL_WINDOW_OP(show, void, show)
QUORVEL_WINDOW_OP(hide, void, hide)
QUORVEL_WINDOW_OP(minimize, void, minimize)
QUORVEL_WINDOW_OP(unminimize, void, unminimize)
QUORVEL_WINDOW_OP(focus, void, focus)
QUORVEL_WINDOW_OP(close, void, request_close)
QUORVEL_WINDOW_OP(is_visible, bool, is_visible)
QUORVEL_WINDOW_OP(is_focused, bool, is_focused)
QUORVEL_WINDOW_OP(is_minimized, bool, is_minimized)
QUORVEL_WINDOW_OP(title, std::string, title)
QUORVEL_WINDOW_OP(outer_position, PhysicalPosition, outer_position)
QUORVEL_WINDOW_OP(inner_size, PhysicalSize, inner_size)
QUORVEL_WINDOW_OP(outer_size, PhysicalSize, outer_size)
QUORVEL_WINDOW_OP(scale_factor, double, scale_factor)
QUORVEL_WINDOW_OP(current_monitor, std::optional<Monitor>, current_monitor)
#undef QUORVEL_WINDOW_OP

Result<void> Window::destroy() const {
  // Goes through destroy_window rather than native_op, so the entry, its page listeners and the
  // destroyed event are all handled.
  auto core = core_.lock();
  if (!core) return fail("the application has ended");
  return core->destroy_window(label_);
}

Result<void> Window::set_title(const std::string& title) const {
  return native_op<void>(core_, label_, [&](platform::NativeWindow& w) { return w.set_title(title); });
}

Result<void> Window::set_position(Position position) const {
  // Physical positions pass through unchanged. Logical ones are scaled by the window's current
  // scale factor, and a failure to read that factor fails the call.
  return native_op<void>(core_, label_, [&](platform::NativeWindow& w) -> platform::UiResult<void> {
    if (auto* physical = std::get_if<PhysicalPosition>(&position)) return w.set_outer_position(*physical);
    auto scale = w.scale_factor();
    if (!scale) return std::unexpected(scale.error());
    return w.set_outer_position(to_physical(std::get<LogicalPosition>(position), *scale));
  });
}

Result<void> Window::set_size(Size size) const {
  return native_op<void>(core_, label_, [&](platform::NativeWindow& w) -> platform::UiResult<void> {
    // Sets the inner size; logical sizes are scaled in the same way as in set_position.
    if (auto* physical = std::get_if<PhysicalSize>(&size)) return w.set_inner_size(*physical);
    auto scale = w.scale_factor();
    if (!scale) return std::unexpected(scale.error());
    return w.set_inner_size(to_physical(std::get<LogicalSize>(size), *scale));
  });
}

Result<std::optional<Monitor>> Window::monitor_from_point(PhysicalPosition point) const {
  auto core = core_.lock();
  if (!core) return fail("the application has ended");
  // Checks only that the window is still registered, then asks the window system rather than the
  // window itself.
  if (!core->find_window(label_)) return fail("window `" + label_ + "` not found");
  return core->ui.windows->monitor_from_point(point);
}

Result<PhysicalPosition> Window::cursor_position() const {
  auto core = core_.lock();
  if (!core) return fail("the application has ended");
  // Delegates to the application without checking that this window still exists.
  return core->app().cursor_position();
}

Result<void> Window::set_zoom(double factor) const {
  return native_op<void>(core_, label_,
                         [&](platform::NativeWindow& w) { return w.webview().set_zoom(factor); });
}

Result<void> Window::set_overlay_icon(std::optional<Image> icon) const {
  return native_op<void>(core_, label_,
                         [&](platform::NativeWindow& w) { return w.set_overlay_icon(std::move(icon)); });
}

Result<void> Window::popup_menu(const Menu& menu, LogicalPosition position) const {
  auto core = core_.lock();
  if (!core) return fail("the application has ended");
  return native_op<void>(core_, label_, [&](platform::NativeWindow& w) {
    // The pop-up uses the application's menu system on the window's native object, inside
    // with_window like the other operations.
    return core->ui.menus->popup(w, menu.native(), position);
  });
}

Result<void> Window::emit(const std::string& event, const Json& payload) const {
  auto core = core_.lock();
  if (!core) return fail("the application has ended");
  // Sent with no source, as the program's own event, and addressed to this window's label.
  return core->emit(Event{event, payload, std::nullopt}, label_);
}

Result<void> Window::with_webview(const std::function<void(platform::WebView&)>& work) const {
  auto core = core_.lock();
  if (!core) return fail("the application has ended");
  return core->with_window<void>(label_, [&](detail::WindowEntry& entry) -> Result<void> {
    // `work` has no way to report a failure, so the call succeeds whenever the window is found.
    work(entry.native->webview());
    return {};
  });
}

}  // namespace quorvel::framework
