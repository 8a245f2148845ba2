// Emulated windows and the desktop they live on (the web views are in webview.cpp).

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/emulated/webview.hpp"

namespace quorvel::platform::emulated {

namespace {

int32_t to_pixels(double value) {
  return static_cast<int32_t>(std::lround(value));
}

// Converts a logical size to physical pixels at `scale` and clamps negative results to 0. For
// example, 800 x 600 at scale 1.25 gives 1000 x 750.
PhysicalSize scaled(LogicalSize size, double scale) {
  return {static_cast<uint32_t>(std::max(0L, std::lround(size.width * scale))),
          static_cast<uint32_t>(std::max(0L, std::lround(size.height * scale)))};
}

// Gives the length shared by the half-open spans [a0, a1) and [b0, b1), or 0 when they do not
// meet. For example, 100..300 and 200..500 share 100.
int64_t overlap(int64_t a0, int64_t a1, int64_t b0, int64_t b1) {
  return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

// Half-open test: a point on the left or top edge is inside, but one at position plus width or
// height is not. The size is added as int64_t so the sum stays signed and cannot wrap.
bool contains(const Monitor& monitor, PhysicalPosition point) {
  return point.x >= monitor.position.x && point.y >= monitor.position.y &&
         point.x < monitor.position.x + static_cast<int64_t>(monitor.size.width) &&
         point.y < monitor.position.y + static_cast<int64_t>(monitor.size.height);
}

}  // namespace

// ---- EmulatedWindow

EmulatedWindow::EmulatedWindow(EmulatedDesktop& desktop, WindowOptions options, WindowEventSink sink)
    : desktop_(desktop),
      options_(std::move(options)),
      webview_(desktop, options_.name),
      title_(options_.title),
      sink_(std::move(sink)) {}

// Each accessor takes the window's mutex, so a reader on any thread sees a whole value.
bool EmulatedWindow::destroyed() const {
  std::lock_guard held(mutex_);
  return destroyed_;
}
bool EmulatedWindow::visible() const {
  std::lock_guard held(mutex_);
  return visible_;
}
bool EmulatedWindow::minimized() const {
  std::lock_guard held(mutex_);
  return minimized_;
}
// Focus is not stored on the window. It holds when the desktop's focused name equals this window's
// name, and it is off once the window is destroyed.
bool EmulatedWindow::focused() const {
  return !destroyed() && desktop_.focused() == name();
}
std::string EmulatedWindow::title() const {
  std::lock_guard held(mutex_);
  return title_;
}
PhysicalPosition EmulatedWindow::position() const {
  std::lock_guard held(mutex_);
  return position_;
}
PhysicalSize EmulatedWindow::size() const {
  std::lock_guard held(mutex_);
  return size_;
}
std::optional<Image> EmulatedWindow::overlay_icon() const {
  std::lock_guard held(mutex_);
  return overlay_;
}

// The sink is copied under the lock and called after the lock is released, so the sink may call
// back into the window. Once destroy() has run, nothing is raised.
void EmulatedWindow::user_close() {
  WindowEventSink sink;
  {
    std::lock_guard held(mutex_);
    if (destroyed_) return;
    sink = sink_;
  }
  if (sink) sink(NativeWindowEvent::close_requested);
}

// The window is looked up by name to obtain the desktop's shared pointer. After forget(), that
// lookup gives nullptr, which would clear the desktop's focus; the destroyed check before it
// prevents that.
void EmulatedWindow::user_focus() {
  if (destroyed()) return;
  desktop_.move_focus(desktop_.window(name()));
}

// Only the focused window can drop focus, so unfocusing any other window leaves the desktop's
// focus unchanged.
void EmulatedWindow::user_unfocus() {
  if (focused()) desktop_.move_focus(nullptr);
}

// ---- the platform's window object

class EmulatedNativeWindow final : public NativeWindow {
 public:
  // Shares its EmulatedWindow with the desktop's list, so the state outlives this object for
  // anyone still holding the desktop's pointer.
  explicit EmulatedNativeWindow(std::shared_ptr<EmulatedWindow> state) : state_(std::move(state)) {}
  // Destroying the platform object destroys the window. A second destroy() returns at once.
  ~EmulatedNativeWindow() override { (void)destroy(); }

  WebView& webview() override { return state_->webview_; }

  // Every operation runs check() first. A destroyed window answers not_found; otherwise the
  // desktop's failure table may inject an error under the operation's name, before any state
  // changes.
  UiResult<void> show() override {
    if (auto failure = check("window.show")) return std::unexpected(*failure);
    set([](EmulatedWindow& w) { w.visible_ = true; });
    return {};
  }
  // Hiding also gives up focus when this window holds it, which raises unfocused on its sink.
  UiResult<void> hide() override {
    if (auto failure = check("window.hide")) return std::unexpected(*failure);
    set([](EmulatedWindow& w) { w.visible_ = false; });
    lose_focus();
    return {};
  }
  // Minimizing gives up focus just as hide does; unminimize does not take it back.
  UiResult<void> minimize() override {
    if (auto failure = check("window.minimize")) return std::unexpected(*failure);
    set([](EmulatedWindow& w) { w.minimized_ = true; });
    lose_focus();
    return {};
  }
  UiResult<void> unminimize() override {
    if (auto failure = check("window.unminimize")) return std::unexpected(*failure);
    set([](EmulatedWindow& w) { w.minimized_ = false; });
    return {};
  }
  // Visibility and minimized state are not checked here. move_focus raises unfocused on the
  // previous window and focused on this one, or nothing when this window already has focus.
  UiResult<void> focus() override {
    if (auto failure = check("window.focus")) return std::unexpected(*failure);
    desktop().move_focus(state_);
    return {};
  }
  // Nothing is closed here: close_requested is raised on the sink, leaving any destroy() to the
  // sink's owner.
  UiResult<void> request_close() override {
    if (auto failure = check("window.close")) return std::unexpected(*failure);
    state_->user_close();
    return {};
  }
  // Under the lock, the first call marks the window destroyed, hidden and sinkless, so later
  // checks fail. The web view shutdown, focus release and removal from the desktop follow
  // unlocked. Because the sink is already empty, lose_focus() raises no unfocused event on this
  // window.
  UiResult<void> destroy() override {
    {
      std::lock_guard held(state_->mutex_);
      if (state_->destroyed_) return {};
      state_->destroyed_ = true;
      state_->visible_ = false;
      state_->sink_ = {};
    }
    state_->webview_.shut();
    lose_focus();
    desktop().forget(state_.get());
    return {};
  }

  // Each simple query goes through query(), which checks first and then copies the member under
  // the lock.
  UiResult<bool> is_visible() const override { return query("window.is_visible", &EmulatedWindow::visible_); }
  UiResult<bool> is_minimized() const override {
    return query("window.is_minimized", &EmulatedWindow::minimized_);
  }
  UiResult<bool> is_focused() const override {
    if (auto failure = check("window.is_focused")) return std::unexpected(*failure);
    return state_->focused();
  }
  UiResult<std::string> title() const override { return query("window.title", &EmulatedWindow::title_); }
  UiResult<void> set_title(const std::string& title) override {
    if (auto failure = check("window.set_title")) return std::unexpected(*failure);
    set([&](EmulatedWindow& w) { w.title_ = title; });
    return {};
  }
  UiResult<PhysicalPosition> outer_position() const override {
    return query("window.outer_position", &EmulatedWindow::position_);
  }
  UiResult<void> set_outer_position(PhysicalPosition position) override {
    if (auto failure = check("window.set_position")) return std::unexpected(*failure);
    set([&](EmulatedWindow& w) { w.position_ = position; });
    return {};
  }
  UiResult<PhysicalSize> inner_size() const override {
    return query("window.inner_size", &EmulatedWindow::size_);
  }
  UiResult<PhysicalSize> outer_size() const override {
    // Reads the same stored size that inner_size answers.
    return query("window.outer_size", &EmulatedWindow::size_);
  }
  // Per axis, the request is first raised to min_size_ and then lowered to max_size_, so a maximum
  // below the minimum wins. For example, a request of 100 x 900 with minimum 200 x 200 and maximum
  // 800 x 800 stores 200 x 800.
  UiResult<void> set_inner_size(PhysicalSize size) override {
    if (auto failure = check("window.set_size")) return std::unexpected(*failure);
    set([&](EmulatedWindow& w) {
      if (w.min_size_) {
        size.width = std::max(size.width, w.min_size_->width);
        size.height = std::max(size.height, w.min_size_->height);
      }
      if (w.max_size_) {
        size.width = std::min(size.width, w.max_size_->width);
        size.height = std::min(size.height, w.max_size_->height);
      }
      w.size_ = size;
    });
    return {};
  }
  UiResult<double> scale_factor() const override {
    if (auto failure = check("window.scale_factor")) return std::unexpected(*failure);
    // The scale comes from the monitor the window overlaps most, falling back to the primary
    // monitor's scale and then to 1.0.
    return desktop().scale_at(state_->position(), state_->size());
  }
  UiResult<std::optional<Monitor>> current_monitor() const override {
    if (auto failure = check("window.current_monitor")) return std::unexpected(*failure);
    // Answers nullopt when the window overlaps no monitor at all.
    return desktop().monitor_of(state_->position(), state_->size());
  }
  UiResult<void> set_overlay_icon(std::optional<Image> icon) override {
    if (auto failure = check("window.set_overlay_icon")) return std::unexpected(*failure);
    set([&](EmulatedWindow& w) { w.overlay_ = std::move(icon); });
    return {};
  }

 private:
  EmulatedDesktop& desktop() const { return state_->desktop_; }

  // Returns the error to report, or nullopt when the operation may proceed. The destroyed check
  // takes precedence over injected failures.
  std::optional<PlatformError> check(std::string_view op) const {
    if (state_->destroyed()) return PlatformError{PlatformErrorCode::not_found, "the window is gone", 0};
    return desktop().failures().check(op, state_->name());
  }
  // Runs `change` on the window state under its mutex, so the change must not call anything that
  // locks that mutex again.
  template <class F>
  void set(F&& change) {
    std::lock_guard held(state_->mutex_);
    change(*state_);
  }
  // Reads one data member through a pointer-to-member, so every simple query shares the same
  // check-then-locked-copy path.
  template <class T>
  UiResult<T> query(std::string_view op, T EmulatedWindow::*field) const {
    if (auto failure = check(op)) return std::unexpected(*failure);
    std::lock_guard held(state_->mutex_);
    return (*state_).*field;
  }
  // Compares by name, and clears the desktop's focus only when this window holds it.
  void lose_focus() {
    if (desktop().focused() == state_->name()) desktop().move_focus(nullptr);
  }

  std::shared_ptr<EmulatedWindow> state_;
};

// ---- EmulatedDesktop

EmulatedDesktop::EmulatedDesktop()
    : failures_({"window.create",
                 "window.show",
                 "window.hide",
                 "window.minimize",
                 "window.unminimize",
                 "window.focus",
                 "window.close",
                 "window.is_visible",
                 "window.is_minimized",
                 "window.is_focused",
                 "window.title",
                 "window.set_title",
                 "window.outer_position",
                 "window.set_position",
                 "window.inner_size",
                 "window.outer_size",
                 "window.set_size",
                 "window.scale_factor",
                 "window.current_monitor",
                 "window.set_overlay_icon",
                 "cursor_position",
                 "webview.settings",
                 "webview.status_bar",
                 "webview.default_context_menus",
                 "webview.browser_accelerator_keys",
                 "webview.pinch_zoom",
                 "webview.add_init_script",
                 "webview.navigate",
                 "webview.set_zoom",
                 "webview.zoom",
                 "webview.send_event",
                 "webview.set_permission_handler",
                 "webview.permission_kind",
                 "webview.permission_uri",
                 "menu.create",
                 "menu.item",
                 "menu.popup",
                 "tray.create",
                 "tray.set_menu",
                 "tray.set_icon",
                 "tray.set_tooltip",
                 "tray.set_show_menu_on_left_click"}),
      monitors_{Monitor{"Emulated 1", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0}},
      cursor_{{960, 540}} {}

EmulatedDesktop::~EmulatedDesktop() = default;

// Replacing the monitors does not move existing windows; later scale and monitor queries use the
// new list.
void EmulatedDesktop::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard held(mutex_);
  monitors_ = std::move(monitors);
}

// Setting nullopt makes cursor_position() fail with unavailable.
void EmulatedDesktop::set_cursor_position(std::optional<PhysicalPosition> position) {
  std::lock_guard held(mutex_);
  cursor_ = position;
}

// Searches linearly and returns the first window with this name, or nullptr when none is listed,
// including after forget().
std::shared_ptr<EmulatedWindow> EmulatedDesktop::window(std::string_view name) const {
  std::lock_guard held(mutex_);
  for (const auto& window : windows_) {
    if (window->name() == name) return window;
  }
  return nullptr;
}

// Returns a copy, so callers can iterate without holding the desktop's lock.
std::vector<std::shared_ptr<EmulatedWindow>> EmulatedDesktop::windows() const {
  std::lock_guard held(mutex_);
  return windows_;
}

// focused_ is a weak pointer, so it keeps no window alive. Once its window is freed, the answer is
// the empty string.
std::string EmulatedDesktop::focused() const {
  std::lock_guard held(mutex_);
  auto window = focused_.lock();
  return window ? window->name() : std::string();
}

// Swaps the focus under the desktop lock, then raises events unlocked: unfocused on the previous
// window first, then focused on the new one. Passing the current window does nothing; nullptr only
// raises unfocused. Each sink is copied under its own window's lock, so a sink may call back into
// the desktop.
void EmulatedDesktop::move_focus(const std::shared_ptr<EmulatedWindow>& window) {
  std::shared_ptr<EmulatedWindow> previous;
  {
    std::lock_guard held(mutex_);
    previous = focused_.lock();
    if (previous == window) return;
    focused_ = window;
  }
  auto raise = [](const std::shared_ptr<EmulatedWindow>& target, NativeWindowEvent event) {
    if (!target) return;
    WindowEventSink sink;
    {
      std::lock_guard held(target->mutex_);
      sink = target->sink_;
    }
    if (sink) sink(event);
  };
  raise(previous, NativeWindowEvent::unfocused);
  raise(window, NativeWindowEvent::focused);
}

// Matches windows by address and leaves the focus untouched.
void EmulatedDesktop::forget(const EmulatedWindow* window) {
  std::lock_guard held(mutex_);
  std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
}

// Picks the monitor with the largest overlapping area; ties keep the earlier monitor, and no
// overlap gives nullopt. For example, a 400 x 300 window at (1800, 0), with monitors spanning x
// 0..1920 and 1920..3840, overlaps them by 36000 and 84000, so the second is chosen.
std::optional<Monitor> EmulatedDesktop::monitor_of(PhysicalPosition position, PhysicalSize size) const {
  std::lock_guard held(mutex_);
  const Monitor* best = nullptr;
  int64_t best_area = 0;
  for (const auto& monitor : monitors_) {
    const int64_t area = overlap(position.x, position.x + int64_t{size.width}, monitor.position.x,
                                 monitor.position.x + int64_t{monitor.size.width}) *
                         overlap(position.y, position.y + int64_t{size.height}, monitor.position.y,
                                 monitor.position.y + int64_t{monitor.size.height});
    if (area > best_area) {
      best_area = area;
      best = &monitor;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

// monitor_of and primary_monitor each take mutex_ themselves, so this must be called without it
// held.
double EmulatedDesktop::scale_at(PhysicalPosition position, PhysicalSize size) const {
  if (auto monitor = monitor_of(position, size)) return monitor->scale_factor;
  auto primary = primary_monitor();
  return primary ? primary->scale_factor : 1.0;
}

UiResult<std::unique_ptr<NativeWindow>> EmulatedDesktop::create_window(const WindowOptions& options,
                                                                       WindowEventSink sink) {
  // An injected failure is returned before any window state is created.
  if (auto failure = failures_.check("window.create", options.name)) return std::unexpected(*failure);
  auto state = std::make_shared<EmulatedWindow>(*this, options, std::move(sink));
  {
    std::lock_guard held(mutex_);
    // With no monitors, placement uses a 1920 x 1080 monitor at the origin with scale 1.0.
    const Monitor primary =
        monitors_.empty() ? Monitor{"none", {}, {1920, 1080}, {}, {1920, 1080}, 1.0} : monitors_.front();
    const Monitor* target = &primary;
    PhysicalPosition position;
    // Each monitor's own scale is tried in turn, and the first monitor that contains the resulting
    // pixel becomes the target. For example, logical (2000, 100) misses a scale 1.0 monitor
    // spanning x 0..1920, but lands at (3000, 150) inside a scale 1.5 monitor at x 1920. With no
    // hit, the primary monitor's scale is used.
    if (options.position) {
      // A logical point belongs to the monitor on which its physical counterpart lands.
      for (const auto& monitor : monitors_) {
        if (contains(monitor, {to_pixels(options.position->x * monitor.scale_factor),
                               to_pixels(options.position->y * monitor.scale_factor)})) {
          target = &monitor;
          break;
        }
      }
      position = {to_pixels(options.position->x * target->scale_factor),
                  to_pixels(options.position->y * target->scale_factor)};
    } else {
      // Unpositioned windows cascade 32 pixels right and down each time, wrapping after eight. The
      // first sits 64 pixels inside the work area, the third at 128, and the ninth starts over at
      // 64.
      const int32_t step = 32 * (placed_++ % 8);
      position = {primary.work_position.x + 64 + step, primary.work_position.y + 64 + step};
    }
    // Position and sizes both use the target monitor's scale; an unpositioned window uses the
    // primary monitor's.
    const double scale = target->scale_factor;
    state->position_ = position;
    state->size_ = scaled(options.inner_size, scale);
    if (options.min_inner_size) state->min_size_ = scaled(*options.min_inner_size, scale);
    if (options.max_inner_size) state->max_size_ = scaled(*options.max_inner_size, scale);
    // Clamps in the same order as set_inner_size: minimum first, then maximum.
    if (state->min_size_) {
      state->size_.width = std::max(state->size_.width, state->min_size_->width);
      state->size_.height = std::max(state->size_.height, state->min_size_->height);
    }
    if (state->max_size_) {
      state->size_.width = std::min(state->size_.width, state->max_size_->width);
      state->size_.height = std::min(state->size_.height, state->max_size_->height);
    }
    state->visible_ = options.visible;
    windows_.push_back(state);
  }
  // Only a window created visible and asked to take focus receives focus. The events are raised
  // after the desktop lock has been released.
  if (options.visible && options.focus) move_focus(state);
  return std::unique_ptr<NativeWindow>(std::make_unique<EmulatedNativeWindow>(state));
}

std::vector<Monitor> EmulatedDesktop::monitors() const {
  std::lock_guard held(mutex_);
  return monitors_;
}

// The first monitor in the list counts as the primary.
std::optional<Monitor> EmulatedDesktop::primary_monitor() const {
  std::lock_guard held(mutex_);
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front();
}

// Uses the half-open containment test; where monitors overlap, the earlier one in the list wins.
std::optional<Monitor> EmulatedDesktop::monitor_from_point(PhysicalPosition point) const {
  std::lock_guard held(mutex_);
  for (const auto& monitor : monitors_) {
    if (contains(monitor, point)) return monitor;
  }
  return std::nullopt;
}

UiResult<PhysicalPosition> EmulatedDesktop::cursor_position() const {
  // An injected failure takes precedence over the stored position.
  if (auto failure = failures_.check("cursor_position")) return std::unexpected(*failure);
  std::lock_guard held(mutex_);
  if (!cursor_)
    return std::unexpected(
        PlatformError{PlatformErrorCode::unavailable, "the pointer position is not available", 0});
  return *cursor_;
}

}  // namespace quorvel::platform::emulated
