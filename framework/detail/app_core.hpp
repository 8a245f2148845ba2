#pragma once

// The shared core behind App, Window and TrayIcon handles. Private to the framework.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "framework/builder.hpp"
#include "framework/event_loop.hpp"
#include "framework/facility.hpp"
#include "framework/types.hpp"

namespace quorvel::framework::detail {

struct WindowEntry {
  std::string label;
  WindowSettings settings;
  std::unique_ptr<platform::NativeWindow> native;
};

struct TrayEntry {
  std::unique_ptr<platform::NativeTrayIcon> native;
  std::function<void(const TrayIcon&, const TrayEvent&)> on_event;
};

struct NativeListener {
  ListenerId id;
  std::string event;
  EventHandler handler;
};

struct PageListener {
  ListenerId id;
  std::string label;
  std::string event;
};

// Where an emitted event's payload value comes from: as given, or read from its text, which pages are handed
// as it is and which is read into a value only when a listener of the program hears the event.
enum class PayloadRead { as_given, from_text };

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore() = default;
  ~AppCore();
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  App app() { return App(shared_from_this()); }
  std::weak_ptr<AppCore> weak() { return weak_from_this(); }

  // Runs `work` on the main thread and hands back its result; an error when the loop has ended.
  template <class T, class F>
  Result<T> on_main(F&& work) {
    std::optional<Result<T>> result;
    if (!loop.call([&] { result.emplace(work()); }) || !result) return fail("the application has ended");
    return std::move(*result);
  }
  // Runs `work` with the live window `label` on the main thread.
  template <class T, class F>
  Result<T> with_window(const std::string& label, F&& work) {
    return on_main<T>([&]() -> Result<T> {
      auto entry = find_window(label);
      if (!entry) return fail("window `" + label + "` not found");
      return work(*entry);
    });
  }

  // ---- windows (windows.cpp)
  Result<Window> create_window(WindowSettings settings);
  std::shared_ptr<WindowEntry> find_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  void native_window_event(const std::string& label, platform::NativeWindowEvent event);
  void dispatch_window_event(const std::string& label, const WindowEvent& event);
  Result<void> destroy_window(const std::string& label);
  std::string resolve_url(const std::string& url) const;
  std::optional<platform::ResourceResponse> serve(const platform::ResourceRequest& request) const;

  // ---- events (events.cpp)
  Result<void> emit(const Event& event, const std::optional<std::string>& target,
                    PayloadRead payload_read = PayloadRead::as_given);
  ListenerId listen(std::string event, EventHandler handler);
  void unlisten(ListenerId id);
  ListenerId listen_page(std::string label, std::string event);
  void unlisten_page(const std::string& label, ListenerId id);

  // ---- the bridge (bridge.cpp)
  void bridge_message(const std::string& label, platform::BridgeMessage message,
                      platform::BridgeReplySink sink);
  void dispatch_call(const std::string& label, platform::BridgeMessage message,
                     const platform::BridgeReplySink& sink);
  bool builtin_command(const std::string& facility, const std::string& command, Invocation& call);

  // ---- run events and exit (run.cpp)
  void dispatch_run_event(const RunEvent& event);
  void request_exit(std::optional<int> code);
  int run_loop(RunEventHandler handler);
  void start_page_player();
  void teardown();

  // Set at build; read-only while the application runs.
  Config config;
  std::vector<std::string> args;
  UiPlatform ui;
  std::shared_ptr<void> owned_platform;
  // Destroyed at teardown, before the state objects its tasks may use; never from one of its own threads.
  std::unique_ptr<runtime::Runtime> runtime;
  EventLoop loop;
  std::map<std::type_index, std::shared_ptr<void>> states;
  std::map<std::type_index, std::string> state_names;
  std::vector<std::unique_ptr<Facility>> facilities;
  CommandHandler command_handler;
  AccessCheck access_check;
  WindowEventHandler window_handler;
  MenuEventHandler menu_handler;
  SetupHandler setup;
  RunEventHandler run_handler;
  // Starts the program again after a restart's exit; replaced in tests.
  std::function<void(const std::vector<std::string>&)> relaunch;

  mutable std::mutex windows_mutex;  // "windows lock"
  std::map<std::string, std::shared_ptr<WindowEntry>, std::less<>> windows;

  mutable std::mutex listeners_mutex;  // "listeners lock"
  std::vector<NativeListener> native_listeners;
  std::vector<PageListener> page_listeners;
  std::atomic<ListenerId> next_listener{1};

  mutable std::mutex trays_mutex;  // "trays lock"
  std::map<std::string, std::shared_ptr<TrayEntry>, std::less<>> trays;

  // Plays QUORVEL_EMULATED_PAGE's steps (page_script.hpp), with the user's steps the builder was given.
  std::jthread page_player;
  PageUserSteps page_user_steps;

  std::atomic<bool> exiting{false};
  std::atomic<bool> restart_requested{false};
  std::atomic<bool> torn_down{false};
};

// Whether `name` may name an event or a window: letters, digits, "-", "/", ":" and "_", not empty.
bool valid_name(std::string_view name);

}  // namespace quorvel::framework::detail
