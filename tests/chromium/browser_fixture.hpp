#pragma once

// One headless browser for the whole test binary (starting one takes a second), applications of the
// framework drawn in it, and the means to act as the page: evaluate script in a window's page and read what
// its console said. Tests skip, saying why, where no browser can start.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/event_loop.hpp"
#include "platform/chromium/chromium_desktop.hpp"
#include "platform/emulated/menu_tray.hpp"
#include "platform/emulated/webview.hpp"

namespace quorvel::chromium_testing {

namespace chromium = platform::chromium;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// What the pages wrote to their consoles, by window. Thread-safe.
class ConsoleLog {
 public:
  void add(const std::string& window, const std::string& line);
  bool contains(const std::string& window, const std::string& text) const;
  std::vector<std::string> lines(const std::string& window) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> lines_;
};

// A browser started for the tests with a fresh profile in a temporary folder; the reason when it did not.
struct TestBrowser {
  std::filesystem::path profile;
  std::unique_ptr<chromium::ChromiumDesktop> desktop;
  std::string failure;
  std::shared_ptr<ConsoleLog> console = std::make_shared<ConsoleLog>();

  explicit TestBrowser(const std::string& name,
                       const std::function<void(chromium::ChromiumOptions&)>& adjust = {});
  ~TestBrowser();
};

// Whether the browser's side logged a line at this level that starts with `start`.
bool logged_with(const log::Capture& logged, log::Level level, std::string_view start);

// The browser the binary shares.
TestBrowser& shared_browser();

// The outcome of a script evaluated in a page: its value (by value), or the text of what it threw.
struct Evaluation {
  bool done = false;
  std::optional<Json> value;
  std::string error;
};

// A framework application drawn in a browser. The test's thread is the main thread and pumps the loop.
class BrowserApp {
 public:
  explicit BrowserApp(chromium::ChromiumDesktop& desktop);
  ~BrowserApp();

  framework::Builder builder;
  std::optional<framework::App> app;

  framework::App& build(framework::Config config = {});
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s);
  // Evaluates `expression` in the top document of a window's page (awaiting a promise it gives) while the
  // loop runs, so that the page may call commands meanwhile; as if the user had just clicked when
  // `by_the_user`.
  Evaluation evaluate(const std::string& label, const std::string& expression, bool by_the_user = false);
  // Waits until the window's page answers `expression` with true.
  bool wait_for(const std::string& label, const std::string& expression,
                std::chrono::milliseconds timeout = 20s);

  chromium::ChromiumDesktop& desktop;

 private:
  platform::emulated::EmulatedDesktop menu_host_;
  platform::emulated::EmulatedMenus menus_{menu_host_};
};

}  // namespace quorvel::chromium_testing
