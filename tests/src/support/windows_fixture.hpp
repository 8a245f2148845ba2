#pragma once

// An application on the emulated desktop with the state objects the windows need, a manual clock, the
// emulated operating system, the global-shortcut and opener facilities, the program's window-event handler
// and a small dispatcher for the windows' commands. The test's thread is the main thread.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/facilities/global_shortcut.hpp"
#include "framework/facilities/opener.hpp"
#include "platform/emulated/emulated_platform.hpp"
#include "platform/emulated/menu_tray.hpp"
#include "platform/emulated/webview.hpp"
#include "src/config/runtime_config.hpp"
#include "src/os.hpp"
#include "src/prefs/desktop_prefs.hpp"

namespace quorvel::windows::testing {

namespace emulated = platform::emulated;

struct WindowsFixtureOptions {
  config::RuntimeConfig config = config::runtime_config_builtin("stable");
  prefs::DesktopPrefs prefs = prefs::desktop_prefs_default();
  bool signed_in = true;
};

class WindowsFixture {
 public:
  WindowsFixture();
  ~WindowsFixture();
  WindowsFixture(const WindowsFixture&) = delete;
  WindowsFixture& operator=(const WindowsFixture&) = delete;

  framework::App& build(WindowsFixtureOptions options = {});

  // Runs the main thread's queued work.
  void pump();
  bool pump_until(const std::function<bool()>& done);
  // Moves the manual clock forward and lets every task run that falls due, while the main thread serves the
  // window operations those tasks make.
  void advance(base::nanoseconds by);

  // A window's page; fails the test when the window does not exist.
  emulated::EmulatedWebView& page(const std::string& label);
  std::shared_ptr<emulated::EmulatedWindow> native(const std::string& label) const;
  // Calls a command from a window's page and waits for the answer.
  std::shared_ptr<emulated::PageReply> call(const std::string& label, const std::string& key,
                                            const std::string& args = "{}");
  // The page of `label` listens to `event`.
  void listen(const std::string& label, const std::string& event);

  // Makes the next `times` calls of a window operation fail.
  void fail(const std::string& op, const std::string& subject = {}, int times = 1);

  framework::App& app() { return *app_; }
  std::filesystem::path prefs_path() const { return root_ / "prefs.json"; }

  base::ManualClock clock;
  log::Capture logs;
  emulated::EmulatedDesktop desktop;
  emulated::EmulatedMenus menus{desktop};
  std::unique_ptr<emulated::EmulatedPlatform> system;
  std::shared_ptr<framework::EmulatedHotkeys> hotkeys = std::make_shared<framework::EmulatedHotkeys>();
  std::shared_ptr<framework::EmulatedOpener> opener = std::make_shared<framework::EmulatedOpener>();

 private:
  base::ScopedClock scoped_clock_{clock};
  std::optional<ScopedOs> scoped_os_;
  std::filesystem::path root_;
  std::optional<framework::App> app_;
};

}  // namespace quorvel::windows::testing
