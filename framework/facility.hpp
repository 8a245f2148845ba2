#pragma once

// A facility of the framework (single instance, deep links, window state, opener, ...). The builder keeps
// them in their registration order; each is initialised at build in that order, hears window and run events
// before the program's handlers do, may put scripts into every page, and answers the page's
// "plugin:<name>|<command>" calls that the access check let through.

#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/bridge.hpp"
#include "framework/error.hpp"
#include "platform/webview.hpp"

namespace quorvel::framework {

class Facility {
 public:
  virtual ~Facility() = default;

  // The name in command keys and in the configuration's facility settings ("opener", "deep-link").
  virtual std::string_view name() const = 0;
  // At build, on the main thread, after the state objects are registered. An error fails the build.
  virtual Result<void> init(const App& app) {
    (void)app;
    return {};
  }
  // Scripts put into every page before the window's own.
  virtual std::vector<platform::InitScript> init_scripts() const { return {}; }
  // A page's call of "plugin:<name>|<command>": true when the facility has that command (it then answers).
  virtual bool invoke(const std::string& command, Invocation& call) {
    (void)command;
    (void)call;
    return false;
  }
  // Main thread.
  virtual void on_window_created(const Window& window) { (void)window; }
  virtual void on_window_event(const Window& window, const WindowEvent& event) {
    (void)window;
    (void)event;
  }
  virtual void on_run_event(const App& app, const RunEvent& event) {
    (void)app;
    (void)event;
  }
  // The application is being torn down: stop threads, release handles to the application.
  virtual void shutdown() {}
};

}  // namespace quorvel::framework
