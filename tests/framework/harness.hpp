#pragma once

// A test application on the emulated desktop. The test's thread is the main thread: it builds the application
// and drives the loop with pump() / pump_until(), or hands the thread to run_return().

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/event_loop.hpp"
#include "platform/emulated/menu_tray.hpp"
#include "platform/emulated/webview.hpp"

namespace quorvel::framework::testing {

namespace emulated = platform::emulated;

struct Harness {
  emulated::EmulatedDesktop desktop;
  emulated::EmulatedMenus menus{desktop};
  Builder builder;
  std::optional<App> app;

  Harness() { builder.platform({&desktop, &menus}); }
  ~Harness() {
    if (app) app->shutdown();
  }

  App& build(Config config = {}) {
    auto built = builder.build(std::move(config));
    if (!built) ADD_FAILURE() << "build failed: " << built.error();
    app.emplace(*built);
    return *app;
  }

  // Makes the next `times` calls of `op` on `subject` fail with "emulated failure of <op>".
  void fail(const std::string& op, const std::string& subject = {}, int times = 1) {
    desktop.failures().fail(op, {platform::PlatformErrorCode::failed, "emulated failure of " + op, 0},
                            {.subject = subject, .times = times});
  }

  std::size_t pump() { return app->loop().run_pending(); }
  bool pump_until(const std::function<bool()>& done) { return app->loop().run_until(done); }

  // Calls a command from a window's page and drives the loop until the answer comes.
  std::shared_ptr<emulated::PageReply> call(const std::string& label, const std::string& key,
                                            const std::string& args = "{}") {
    auto reply = desktop.window(label)->page().call(key, args);
    pump_until([&] { return reply->ready(); });
    return reply;
  }

  // From a thread other than the main thread: waits until the window's page has loaded its first document.
  std::shared_ptr<emulated::EmulatedWindow> wait_for_page(const std::string& label) {
    while (true) {
      auto window = desktop.window(label);
      if (window && window->page().documents_loaded() > 0) return window;
      std::this_thread::yield();
    }
  }

  Window window(const std::string& label, std::string url = "/") {
    WindowSettings settings;
    settings.label = label;
    settings.title = label;
    settings.url = std::move(url);
    auto made = app->create_window(std::move(settings));
    if (!made) ADD_FAILURE() << made.error().message;
    return *made;
  }
};

}  // namespace quorvel::framework::testing
