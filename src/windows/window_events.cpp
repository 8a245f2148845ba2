/*
 * Routes each window event by kind to one of three helpers. A main-window close becomes a hide
 * when close-to-tray is on, with a toast the first time. A destroyed window loses its focus
 * record, and the main window also clears its ready flag. Focus changes dismiss quick chat or
 * update presence and the activity time.
 */
#include "src/windows/window_events.hpp"

#include "base/clock.hpp"
#include "src/events/events_state.hpp"
#include "src/notify/notify_state.hpp"
#include "src/notify/toast.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/windows/main_window.hpp"
#include "src/windows/quickchat.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::windows {

namespace {

void on_main_close_requested(const framework::App& app, const framework::WindowEvent& event) {
  auto& config = app.state<ConfigState>();
  bool close_to_tray = false;
  bool hint_shown = false;
  {
    // Both preferences are copied in an inner block so the preferences lock is released before the
    // window is hidden, the hint is marked and the toast is shown.
    auto prefs = config.prefs.lock();
    close_to_tray = prefs->close_to_tray;
    hint_shown = prefs->close_hint_shown;
  }
  if (!close_to_tray) return;
  event.prevent_close();
  if (auto main = app.window(kMainLabel)) window_hide_main(app, *main);
  if (!hint_shown) {
    prefs_mark_close_hint_shown(config);
    notify::notify_simple_toast(app, "Quorvel is still running", "You'll keep getting notifications.",
                                std::nullopt);
  }
}

void on_destroyed(const framework::App& app, const std::string& label) {
  app.state<notify::NotifyState>().focus.lock()->erase(label);
  if (label != kMainLabel) return;
  auto& state = app.state<WindowsState>();
  // The queue lock is held while main_ready is cleared, because senders choose between sending and
  // queueing under that lock.
  auto queue = state.queue.lock();
  state.main_ready = false;
}

void on_focus_changed(const framework::App& app, const std::string& label, bool focused) {
  if (label == kQuickChatLabel) {
    // Clicking anywhere else dismisses quick chat.
    if (!focused) quickchat_hide_window(app);
    return;
  }
  // Presence is recomputed over all windows rather than taken from `focused`, so a loss on one
  // window while another holds the focus still counts as present. A window whose focus can't be
  // read counts as unfocused.
  bool any_focused = false;
  for (const auto& window : app.windows()) {
    if (window.label() == kQuickChatLabel) continue;
    if (window.is_focused().value_or(false)) {
      any_focused = true;
      break;
    }
  }
  // Presence and the activity time change on every focus gain or loss of any window but quick
  // chat.
  events::events_set_presence(app.state<events::EventsState>(), any_focused);
  *app.state<WindowsState>().last_activity.lock() = base::mono_now();
}

}  // namespace

void on_window_event(const framework::Window& window, const framework::WindowEvent& event) {
  const framework::App app = window.app();
  switch (event.kind()) {
    case framework::WindowEvent::Kind::close_requested:
      if (window.label() == kMainLabel) on_main_close_requested(app, event);
      break;
    case framework::WindowEvent::Kind::destroyed:
      on_destroyed(app, window.label());
      break;
    case framework::WindowEvent::Kind::focused:
      on_focus_changed(app, window.label(), event.focused());
      break;
  }
}

}  // namespace quorvel::windows
