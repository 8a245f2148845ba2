/*
 * Sets up a headless browser and a framework app drawn in it, so tests can run script in a
 * window's page and read its console. TestBrowser starts a ChromiumDesktop with a fresh
 * per-process profile folder and sends every console line into its ConsoleLog, a mutex-guarded
 * list of (window, line) pairs. If the start fails, TestBrowser keeps the error text instead.
 * BrowserApp builds a framework App on a desktop, then pumps that App's loop while it waits for
 * answers. build must run before pump_until, evaluate or wait_for, since they all go through app.
 * evaluate sends Runtime.evaluate over DevTools and pumps until its callback marks the outcome
 * done; wait_for repeats evaluate until the page answers true.
 */
#include "browser_fixture.hpp"

#include <unistd.h>

#include <thread>

namespace quorvel::chromium_testing {

void ConsoleLog::add(const std::string& window, const std::string& line) {
  std::lock_guard held(mutex_);
  lines_.emplace_back(window, line);
}

// This is a substring match limited to one window's lines. An empty text matches any line of that
// window, because find("") returns 0.
bool ConsoleLog::contains(const std::string& window, const std::string& text) const {
  std::lock_guard held(mutex_);
  for (const auto& [name, line] : lines_) {
    if (name == window && line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Returns a copy in the order the lines arrived, so the caller can go through them without holding
// the lock.
std::vector<std::string> ConsoleLog::lines(const std::string& window) const {
  std::lock_guard held(mutex_);
  std::vector<std::string> found;
  for (const auto& [name, line] : lines_) {
    if (name == window) found.push_back(line);
  }
  return found;
}

TestBrowser::TestBrowser(const std::string& name,
                         const std::function<void(chromium::ChromiumOptions&)>& adjust) {
  // The process id keeps two test binaries apart, for example "quorvel-browser-shared-4242" for
  // name "shared" and pid 4242.
  profile =
      std::filesystem::temp_directory_path() / ("quorvel-browser-" + name + "-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id left behind. This overload throws on error,
  // unlike the one in the destructor.
  std::filesystem::remove_all(profile);
  chromium::ChromiumOptions options;
  options.browser.profile = profile;
  options.browser.headless = true;
  // The callback holds its own copy of the shared_ptr, so it keeps the log alive for as long as
  // the desktop keeps the callback.
  options.console = [console = console](const std::string& window, const std::string& line) {
    console->add(window, line);
  };
  // Runs after the defaults, so a test may override the profile, headless mode or console routing.
  if (adjust) adjust(options);
  auto made = chromium::ChromiumDesktop::create(std::move(options));
  // On failure desktop stays null and failure holds the reason, which tests print when they skip.
  if (made) {
    desktop = std::move(*made);
  } else {
    failure = made.error().message;
  }
}

TestBrowser::~TestBrowser() {
  // Stops the browser before deleting its profile folder. The error_code overload keeps the
  // destructor from throwing.
  desktop.reset();
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
}

// Only messages from the chromium target at exactly this level are checked, and only as a prefix
// match.
bool logged_with(const log::Capture& logged, log::Level level, std::string_view start) {
  for (const auto& message : logged.messages(level, "quorvel_platform::chromium")) {
    if (message.starts_with(start)) return true;
  }
  return false;
}

TestBrowser& shared_browser() {
  // A function-local static is built on the first call, under the language's thread-safe
  // initialization, and lasts until the program exits.
  static TestBrowser browser("shared");
  return browser;
}

BrowserApp::BrowserApp(chromium::ChromiumDesktop& desktop) : desktop(desktop) {
  builder.platform({&desktop, &menus_});
}

BrowserApp::~BrowserApp() {
  // Shuts down only an app that build actually created.
  if (app) app->shutdown();
}

framework::App& BrowserApp::build(framework::Config config) {
  auto built = builder.build(std::move(config));
  // A failed build is recorded as a non-fatal test failure that carries the builder's error.
  if (!built) ADD_FAILURE() << "build failed: " << built.error();
  app.emplace(*built);
  return *app;
}

// Checks done before each turn and returns true as soon as it holds. After the deadline it returns
// false. Each turn runs the pending loop tasks and then sleeps 2 ms.
bool BrowserApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    app->loop().run_pending();
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A missing page, browser or session gives a finished Evaluation at once, with no value and a "no
// page" error.
Evaluation BrowserApp::evaluate(const std::string& label, const std::string& expression, bool by_the_user) {
  auto page = desktop.page(label);
  auto browser = page ? page->browser() : nullptr;
  if (!browser || page->session().empty()) return {true, std::nullopt, "no page " + label};
  // The outcome and its mutex are shared with the callback, which may arrive on another thread or
  // after this call has timed out. The shared_ptrs keep both alive in that case.
  auto outcome = std::make_shared<Evaluation>();
  auto mutex = std::make_shared<std::mutex>();
  browser->post("Runtime.evaluate",
                {{"expression", expression},
                 {"awaitPromise", true},
                 {"returnByValue", true},
                 {"userGesture", by_the_user}},
                page->session(), [outcome, mutex](platform::chromium::DevToolsResult result) {
                  std::lock_guard held(*mutex);
                  // Errors are chosen in this order: the transport error, then the thrown
                  // exception's description, then the details' text, then the exception's value
                  // dumped as JSON.
                  if (!result) {
                    outcome->error = result.error().message;
                  } else if (result->contains("exceptionDetails")) {
                    const auto& details = (*result)["exceptionDetails"];
                    outcome->error = details.value("exception", Json::object())
                                         .value("description", details.value("text", std::string()));
                    if (outcome->error.empty())
                      outcome->error = details["exception"].value("value", Json()).dump();
                  } else {
                    // A result with no value key, such as undefined, becomes a JSON null.
                    outcome->value = (*result)["result"].value("value", Json());
                  }
                  outcome->done = true;
                });
  pump_until([&] {
    std::lock_guard held(*mutex);
    return outcome->done;
  });
  std::lock_guard held(*mutex);
  // After the 20 s default timeout with no callback, the caller gets a "no answer" error.
  if (!outcome->done) return {true, std::nullopt, "no answer from the page"};
  return *outcome;
}

bool BrowserApp::wait_for(const std::string& label, const std::string& expression,
                          std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    auto seen = evaluate(label, expression);
    // Only a JSON true counts. A truthy answer such as 1 keeps the wait going.
    if (seen.value && *seen.value == true) return true;
    // Runs the loop for 20 ms between tries. Each evaluate may itself wait up to 20 s, so the
    // whole call can run past timeout.
    pump_until([] { return false; }, 20ms);
  }
  return false;
}

}  // namespace quorvel::chromium_testing
