// The browser itself: how it is started, what it may send, and what the program does when it dies or hangs.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/log.hpp"
#include "browser_fixture.hpp"

namespace quorvel::chromium_testing {

namespace {

// The same target that logged_with filters on, used here with log::Capture::contains.
constexpr std::string_view kTarget = "quorvel_platform::chromium";

// Splits the NUL-separated /proc cmdline. For "a\0b\0": the first pass reads up to index 1 and
// pushes "a", the second reads up to index 3 and pushes "b", and then at equals the size, so the
// loop stops. A last argument with no trailing NUL is taken to the end, and the break follows.
std::vector<std::string> command_line(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    const auto end = all.find('\0', at);
    args.push_back(all.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return args;
}

// A browser of the test's own (these tests end or stop it) with a framework application whose window
// "main" shows a small page.
struct OwnBrowser {
  // Each test gets a browser of its own because the test kills or stops it. The shared one is left
  // untouched.
  explicit OwnBrowser(const std::string& name,
                      const std::function<void(chromium::ChromiumOptions&)>& adjust = {})
      : browser(name, adjust) {}

  // Needs browser.desktop to be non-null, which each test checks before calling.
  bool open(framework::CommandHandler on_command = {}) {
    harness.emplace(*browser.desktop);
    if (on_command) harness->builder.on_command(std::move(on_command));
    framework::Config config;
    // The same small HTML document is returned for every request and path.
    config.assets = [](const platform::ResourceRequest&, const std::string&) {
      platform::ResourceResponse response;
      response.headers = {{"Content-Type", "text/html"}};
      const std::string_view body = "<!doctype html><title>t</title>";
      response.body.assign(body.begin(), body.end());
      return std::optional(response);
    };
    harness->build(std::move(config));
    return add_window("main");
  }
  bool add_window(const std::string& label) {
    framework::WindowSettings settings;
    settings.label = label;
    auto window = harness->app->create_window(settings);
    // True only if the window was created and its page became ready within wait_for's 20 s
    // default.
    return window && ready(label);
  }
  bool ready(const std::string& label) {
    // The bridge comes even to the blank page a window starts with.
    return harness->wait_for(label,
                             "typeof __QUORVEL__ === 'object' && location.origin === "
                             "'http://webui.localhost' && document.readyState === 'complete'");
  }
  // The id of the current browser process, which changes after each restart.
  int pid() const { return browser.desktop->browser()->pid(); }
  // Waits until a browser other than the one with this process id runs.
  bool replaced(int old_pid) {
    // Pumps the loop for up to 30 s until a live browser is running under a different process id.
    return harness->pump_until(
        [&] {
          auto now = browser.desktop->browser();
          return now && now->alive() && now->pid() != old_pid;
        },
        30s);
  }

  // Members are destroyed in reverse order, so the harness (and its app's shutdown) goes before
  // the browser and its profile folder.
  TestBrowser browser;
  std::optional<BrowserApp> harness;
};

// HOME points to an empty temporary folder while the browser starts, so anything the browser wrote
// into the user's folders would show up there. HOME is restored right after the start.
TEST(BrowserStart, KeepsTheBrowserOffTheNetworkAndOutOfTheUsersFolders) {
  log::Capture logged;
  const auto home = std::filesystem::temp_directory_path() / ("quorvel-home-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  const char* was = std::getenv("HOME");
  const std::string saved = was ? was : "";
  ::setenv("HOME", home.c_str(), 1);
  TestBrowser own("start", [](chromium::ChromiumOptions& options) {
    // Each allowed host becomes an EXCLUDE entry in the host-resolver rules. Every other host is
    // mapped to NOTFOUND.
    options.browser.allowed_hosts = {"api.example.test", "*.cdn.example.test"};
  });
  ::setenv("HOME", saved.c_str(), 1);
  if (!own.desktop) GTEST_SKIP() << "no browser: " << own.failure;

  // The flags are read from the running process itself, not from the options.
  const auto args = command_line(own.desktop->browser()->pid());
  auto has = [&](std::string_view arg) { return std::find(args.begin(), args.end(), arg) != args.end(); };
  for (const char* off :
       {"--disable-background-networking", "--disable-component-update", "--disable-crash-reporter",
        "--no-pings", "--disable-client-side-phishing-detection",
        "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE api.example.test, EXCLUDE "
        "*.cdn.example.test"}) {
    EXPECT_TRUE(has(off)) << off;
  }
  // Only the root user, as here, goes without the sandbox, and is told so.
  EXPECT_EQ(has("--no-sandbox"), ::geteuid() == 0);
  EXPECT_EQ(logged.contains(log::Level::warn, kTarget,
                            "the browser runs without its sandbox, which cannot start for the root user"),
            ::geteuid() == 0);
  // After masking with perms::all, the profile folder must be exactly owner read, write and
  // execute (0700).
  EXPECT_EQ(std::filesystem::status(own.profile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists(home / ".config" / "chromium"));
  std::filesystem::remove_all(home);
}

TEST(BrowserStream, AMessagePastTheLimitIsSkippedAndConsoleLinesAreCut) {
  // The limit is 1,048,576 bytes (1 << 20). The first console line below is 2,097,152 characters
  // (2 << 20), so its message is skipped. The 'y' line of 100,000 characters gets through but is
  // cut to kConsoleLineLimit.
  OwnBrowser own("stream",
                 [](chromium::ChromiumOptions& options) { options.browser.message_limit = 1 << 20; });
  if (!own.browser.desktop) GTEST_SKIP() << "no browser: " << own.browser.failure;
  ASSERT_TRUE(own.open());
  log::Capture logged;
  own.harness->evaluate("main", "console.log('x'.repeat(2 << 20)); console.log('y'.repeat(100000)); true");
  // Getting 2 back shows the stream kept going after the message it skipped.
  EXPECT_EQ(own.harness->evaluate("main", "1 + 1").value, Json(2)) << "the connection ended";
  EXPECT_TRUE(own.harness->pump_until([&] { return own.browser.console->contains("main", "yyyy"); }));
  for (const auto& line : own.browser.console->lines("main"))
    EXPECT_LE(line.size(), chromium::kConsoleLineLimit);
  EXPECT_TRUE(logged_with(logged, log::Level::warn, "skipped messages from the browser that were too long"));
  EXPECT_TRUE(own.browser.desktop->browser()->alive());
}

TEST(BrowserDeath, EndsTheCallsInFlightAndStartsTheBrowserAgainWithItsWindows) {
  OwnBrowser own("death");
  if (!own.browser.desktop) GTEST_SKIP() << "no browser: " << own.browser.failure;
  std::optional<framework::Reply> held;
  // A "slow" call keeps its reply without answering it, so the page's promise stays pending while
  // the browser is killed.
  ASSERT_TRUE(own.open([&](framework::Invocation call) {
    if (call.key == "slow") {
      held = call.reply;  // answered only after the browser is gone
    } else {
      call.reply.resolve(Json("answered"));
    }
    return true;
  }));
  log::Capture logged;

  // The page waits for a command; the host waits for the page.
  auto page = own.browser.desktop->page("main");
  auto browser = page->browser();
  std::atomic<bool> ended = false;
  std::string error;
  // The evaluation is posted directly, so its callback shows how an in-flight DevTools call ends
  // when the browser dies.
  browser->post("Runtime.evaluate", {{"expression", "__QUORVEL_INVOKE__('slow')"}, {"awaitPromise", true}},
                page->session(), [&](platform::chromium::DevToolsResult result) {
                  if (!result) error = result.error().message;
                  ended = true;
                });
  ASSERT_TRUE(own.harness->pump_until([&] { return held.has_value(); }));
  const int old_pid = browser->pid();
  browser.reset();
  ASSERT_EQ(::kill(old_pid, SIGKILL), 0);

  // The pending call must end with the "browser ended" error rather than hang.
  ASSERT_TRUE(own.harness->pump_until([&] { return ended.load(); }, 10s));
  EXPECT_EQ(error, "the browser ended");
  // Answering after the browser died still returns true.
  EXPECT_TRUE(held->resolve(Json("late")));  // goes nowhere, harms nothing

  // A new browser shows the window where it was, and takes new ones.
  ASSERT_TRUE(own.replaced(old_pid));
  EXPECT_TRUE(logged_with(logged, log::Level::warn, "the browser ended; starting it again"));
  EXPECT_TRUE(own.ready("main"));
  // The "fast" call goes to the command handler's other branch, so it returns "answered" right
  // away.
  EXPECT_EQ(own.harness->evaluate("main", "__QUORVEL_INVOKE__('fast')").value, Json("answered"));
  EXPECT_TRUE(own.add_window("another"));
}

// The first three kills are each followed by a restart. The fourth is not restarted and is
// reported through on_browser_lost.
TEST(BrowserDeath, ABrowserThatKeepsEndingIsGivenUp) {
  std::atomic<bool> lost = false;
  OwnBrowser own("lost", [&](chromium::ChromiumOptions& options) {
    options.on_browser_lost = [&](const std::string&) { lost = true; };
  });
  if (!own.browser.desktop) GTEST_SKIP() << "no browser: " << own.browser.failure;
  ASSERT_TRUE(own.open());
  for (int restart = 0; restart < 3; ++restart) {
    const int pid = own.pid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(own.replaced(pid)) << restart;
  }
  EXPECT_FALSE(lost.load());
  ASSERT_EQ(::kill(own.pid(), SIGKILL), 0);
  EXPECT_TRUE(own.harness->pump_until([&] { return lost.load(); }));
}

TEST(BrowserHang, NoWindowCallWaitsForAHungBrowserWhichIsThenStartedAgain) {
  // With a 1 s window deadline, SIGSTOP freezes the browser without ending it. Each window call
  // below must return within that deadline instead of waiting on the frozen process.
  OwnBrowser own("hang", [](chromium::ChromiumOptions& options) { options.window_deadline = 1s; });
  if (!own.browser.desktop) GTEST_SKIP() << "no browser: " << own.browser.failure;
  ASSERT_TRUE(own.open());
  auto window = own.harness->app->window("main");
  ASSERT_TRUE(window);
  const int hung = own.pid();
  ASSERT_EQ(::kill(hung, SIGSTOP), 0);

  EXPECT_TRUE(window->hide());
  EXPECT_TRUE(window->show());
  EXPECT_TRUE(window->set_position(platform::PhysicalPosition{40, 40}));
  // The position reads back as the one just set, even though the frozen browser never confirmed
  // it.
  EXPECT_EQ(window->outer_position(), platform::PhysicalPosition({40, 40}));
  framework::WindowSettings second;
  second.label = "second";
  EXPECT_TRUE(own.harness->app->create_window(std::move(second)));

  // Its requests ran out of time, so it counts as gone: a new one shows both windows.
  ASSERT_TRUE(own.replaced(hung));
  EXPECT_TRUE(own.ready("main"));
  EXPECT_TRUE(own.ready("second"));
}

}  // namespace

}  // namespace quorvel::chromium_testing
