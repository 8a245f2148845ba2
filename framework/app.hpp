#pragma once

// The application handle: what the program's code holds. Cheap to copy and safe to use from any thread (the
// program keeps one in a process-wide slot). It gives the typed state objects registered at start, the
// windows by label, events to and from the pages, menus and the tray, the facilities, the event loop, exit
// and restart, and the asynchronous runtime.
//
// Threads: methods marked "main thread" must be called there; the others may be called anywhere, and those
// that touch windows, menus or the tray run their work on the main thread (inline there, posted and waited
// for elsewhere).

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/json.hpp"
#include "framework/error.hpp"
#include "framework/menu.hpp"
#include "framework/types.hpp"
#include "framework/window.hpp"

namespace quorvel::runtime {
class Runtime;
}

namespace quorvel::framework {

class EventLoop;
class Facility;
using RunEventHandler = std::function<void(const class App&, const RunEvent&)>;

// The exit code of an exit request made by restart(): the process starts itself again after the exit.
inline constexpr int kRestartExitCode = 2147483647;

class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  // ---- state: registered once per type at build; lookup never fails after that (a missing type is a fatal
  // error that names the type).
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_or_die(typeid(T)));
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find_state(typeid(T)));
  }

  // ---- windows
  // Builds a window and its web view and starts loading its URL. Fails when the label is taken or the
  // platform refuses.
  Result<Window> create_window(WindowSettings settings) const;
  std::optional<Window> window(std::string_view label) const;
  // Every window, in label order.
  std::vector<Window> windows() const;
  std::vector<Monitor> monitors() const;
  std::optional<Monitor> primary_monitor() const;
  std::optional<Monitor> monitor_from_point(PhysicalPosition point) const;
  Result<PhysicalPosition> cursor_position() const;

  // ---- events
  // Sends an event to every page that listens for it and to the program's listeners. Fails on a name that
  // is not an event name; the first failed delivery to a page is returned after all were tried.
  Result<void> emit(const std::string& event, const Json& payload) const;
  // Sends an event to one window's page. Fails when the window does not exist.
  Result<void> emit_to(const std::string& label, const std::string& event, const Json& payload) const;
  // The same for payloads whose members keep their written order on the way to the pages.
  template <class J>
  requires std::same_as<J, nlohmann::ordered_json> Result<void> emit(const std::string& event,
                                                                     const J& payload)
  const { return emit_ordered(event, base::json_dump(payload), std::nullopt); }
  template <class J>
  requires std::same_as<J, nlohmann::ordered_json> Result<void> emit_to(const std::string& label,
                                                                        const std::string& event,
                                                                        const J& payload)
  const { return emit_ordered(event, base::json_dump(payload), label); }
  // As emit() of an ordered payload, with the payload's text already written by base::json_dump: a thread
  // that hands the delivery to the main thread writes the text (and frees the payload) itself, and the main
  // thread only delivers it.
  Result<void> emit_payload_text(const std::string& event, std::string payload_text) const;
  // Listens for an event sent by any page or by the program; handlers run on the main thread.
  ListenerId listen(const std::string& event, EventHandler handler) const;
  void unlisten(ListenerId id) const;

  // ---- menus and the tray
  Result<Menu> create_menu(const std::vector<MenuEntry>& entries) const;
  Result<TrayIcon> create_tray_icon(TrayIconSettings settings) const;
  std::optional<TrayIcon> tray_by_id(std::string_view id) const;
  Result<void> remove_tray_icon(std::string_view id) const;

  // ---- the loop, exit and restart
  bool is_main_thread() const;
  // Runs `work` on the main thread later; false once the loop has ended.
  bool post(std::function<void()> work) const;
  // Asks to end the process with `code`: the run-event handler hears the request and may prevent it.
  void exit(int code) const;
  // Asks to exit with kRestartExitCode; once the exit goes through, the program starts itself again with
  // the same arguments.
  void restart() const;
  // Main thread. Runs the loop: the setup step, the ready event, then every piece of work until an exit goes
  // through; then the exit event, and the process ends with the exit's code. A failed setup step ends the
  // process with code 1.
  [[noreturn]] void run(RunEventHandler handler) const;
  // As run(), but returns the exit code instead of ending the process, and tears the application down
  // (windows, tray icons, facilities, listeners, state). For tests.
  int run_return(RunEventHandler handler) const;
  // Tears the application down without running it (tests that drive the loop themselves).
  void shutdown() const;
  EventLoop& loop() const;
  // The asynchronous runtime the application owns: worker threads, the blocking pool, timers. Any thread.
  runtime::Runtime& runtime() const;

  // ---- identity and facilities
  const Config& config() const;
  // The command line the program was started with, the program path first.
  const std::vector<std::string>& args() const;
  template <class F>
  F* facility() const {
    for (Facility* f : facilities()) {
      if (auto* found = dynamic_cast<F*>(f)) return found;
    }
    return nullptr;
  }

  const std::shared_ptr<detail::AppCore>& core() const { return core_; }

 private:
  Result<void> emit_ordered(const std::string& event, std::string payload_text,
                            const std::optional<std::string>& label) const;
  void* state_or_die(std::type_index type) const;
  void* find_state(std::type_index type) const;
  std::vector<Facility*> facilities() const;

  std::shared_ptr<detail::AppCore> core_;
};

}  // namespace quorvel::framework
