/*
 * Carries out the windows' commands. app_ready picks its path by the caller's label: for "main" it
 * marks the web UI ready and releases the events that emit_to_main_or_queue held, for a pop-out it
 * only shows and focuses, and for quick chat it does nothing. quickchat_continue hides quick chat,
 * brings main forward and sends the conversation through the same hold-or-send path, so it still
 * arrives if main is rebuilt or not yet ready. window_snap_layouts focuses the caller before
 * typing its keys, because the keystrokes act on the foreground window.
 */
#include "src/windows/commands.hpp"

#include <algorithm>
#include <array>
#include <deque>

#include "base/log.hpp"
#include "base/url.hpp"
#include "platform/key_input.hpp"
#include "runtime/runtime.hpp"
#include "src/os.hpp"
#include "src/startup/run.hpp"
#include "src/windows/main_window.hpp"
#include "src/windows/popout.hpp"
#include "src/windows/quickchat.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::windows {

namespace {

constexpr std::string_view kLog = "quorvel_desktop_lib::windows";
constexpr base::milliseconds kSnapLayoutsPause{50};

// Show comes first; if it fails, focus is not tried and the show's error is answered.
std::expected<void, CommandError> show_and_focus(const framework::Window& window) {
  if (auto shown = window.show(); !shown)
    return std::unexpected(command_error_from_platform(shown.error().message));
  if (auto focused = window.focus(); !focused) {
    return std::unexpected(command_error_from_platform(focused.error().message));
  }
  return {};
}

std::expected<void, CommandError> main_ready(const framework::Window& main) {
  const framework::App app = main.app();
  auto& state = app.state<WindowsState>();
  {
    auto created = state.main_created_at.lock();
    // The timing line needs a recorded creation instant; the clock is read only when info logging
    // is on.
    if (*created && log::enabled(log::Level::info)) {
      const base::Instant now = base::mono_now();
      log::info(
          kLog, "app_ready: main painted {} ms after creation, {} ms after app start",
          std::chrono::duration_cast<std::chrono::milliseconds>(now - **created).count(),
          std::chrono::duration_cast<std::chrono::milliseconds>(now - startup::app_start_instant()).count());
    }
  }
  std::deque<QueuedEvent> held;
  {
    // Setting main_ready and taking the queue happen under the one lock that emit_to_main_or_queue
    // decides under, so no event is both queued and missed, or sent twice.
    auto queue = state.queue.lock();
    state.main_ready = true;
    held.swap(*queue);
  }
  // A default-made result is success, so a window started hidden answers success without being
  // shown.
  std::expected<void, CommandError> shown;
  if (!state.start_hidden) shown = show_and_focus(main);
  // The web UI is ready whether or not the window could be shown: what waited for it is sent either way.
  for (const auto& event : held) (void)main.emit(event.event, event.payload);
  return shown;
}

bool conversation_id_allowed(std::string_view id) {
  // The id becomes one path segment of the route, so only these ASCII characters are let in and an
  // empty id is refused; "/", "?" or "%" could otherwise change the route or its query.
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

platform::KeyEvent key(uint16_t virtual_key, platform::KeyDirection direction) {
  return platform::KeyEvent{virtual_key, direction};
}

}  // namespace

std::expected<void, CommandError> app_ready(const framework::Window& caller) {
  if (caller.label() == kMainLabel) return main_ready(caller);
  // Quick chat shows itself through quickchat_show, so its app_ready call changes nothing.
  if (caller.label() == kQuickChatLabel) return {};
  // Any other label, such as a pop-out built hidden, is shown here once its web UI is ready.
  return show_and_focus(caller);
}

std::expected<std::string, CommandError> window_popout(const framework::App& app, std::string route,
                                                       std::optional<std::string> title) {
  // No saved geometry is given, so the new window cascades from the main window.
  return window_open_popout(app, std::move(route), std::move(title), std::nullopt);
}

void quickchat_hide(const framework::App& app) {
  quickchat_hide_window(app);
}

std::expected<void, CommandError> quickchat_continue(const framework::App& app,
                                                     const std::string& conversation_id) {
  if (!conversation_id_allowed(conversation_id)) {
    return std::unexpected(command_error_new(error_code::kNotAllowed, "That conversation can't be opened."));
  }
  // Main is requested before the event is sent; if main is missing or not ready, the link waits in
  // the queue until its app_ready.
  quickchat_hide_window(app);
  window_show_main(app);
  // For id "abc-1" the route is "/kestrin/c/abc-1"; the url carries that route percent-encoded as
  // its path query value.
  const std::string route = "/kestrin/c/" + conversation_id;
  const nlohmann::json link = {{"url", "quorvel://open?path=" + base::percent_encode(route)},
                               {"path", route},
                               {"query", nlohmann::json::object()},
                               {"source", "scheme"}};
  emit_to_main_or_queue(app, "quorvel://deep-link", link);
  return {};
}

void window_title_double_click(const framework::Window& caller) {
  // The title bar's maximize toggle is the framework's own window operation; this command only answers.
  (void)caller;
}

runtime::asio::awaitable<std::expected<void, CommandError>> window_snap_layouts(framework::Window caller) {
  if (auto focused = caller.focus(); !focused) {
    co_return std::unexpected(command_error_from_platform(focused.error().message));
  }
  using platform::KeyDirection;
  // Windows+Z opens the flyout of the foreground window, which the focus above made the caller.
  static constexpr uint16_t kWin = 0x5B, kZ = 0x5A, kAlt = 0x12;
  const std::array<platform::KeyEvent, 4> open = {key(kWin, KeyDirection::down), key(kZ, KeyDirection::down),
                                                  key(kZ, KeyDirection::up), key(kWin, KeyDirection::up)};
  const std::array<platform::KeyEvent, 2> release = {key(kAlt, KeyDirection::down),
                                                     key(kAlt, KeyDirection::up)};

  runtime::Runtime& rt = caller.app().runtime();
  // The lambda discards the key sender's own result, so `sent` reflects only whether the blocking
  // task ran; the arrays it captures by reference live in the coroutine frame across the wait.
  auto sent = co_await rt.spawn_blocking([&] { (void)os().key_input.send(open); });
  if (sent) {
    // The Alt press and release are sent only after the first sequence has had 50 ms.
    co_await runtime::sleep(kSnapLayoutsPause);
    sent = co_await rt.spawn_blocking([&] { (void)os().key_input.send(release); });
  }
  if (!sent) {
    co_return std::unexpected(command_error_new(error_code::kInternal, "Snap Layouts couldn't open."));
  }
  co_return std::expected<void, CommandError>{};
}

}  // namespace quorvel::windows
