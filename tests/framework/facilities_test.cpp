// The facilities: deep links, window state, opener, clipboard, dialogs, global shortcuts, launch at login,
// single instance within one process, restart.

#include <gtest/gtest.h>

#include <fstream>

#include "framework/facilities/basics.hpp"
#include "framework/facilities/clipboard.hpp"
#include "framework/facilities/deep_link.hpp"
#include "framework/facilities/dialogs.hpp"
#include "framework/facilities/global_shortcut.hpp"
#include "framework/facilities/launch_at_login.hpp"
#include "framework/facilities/opener.hpp"
#include "framework/facilities/single_instance.hpp"
#include "framework/facilities/window_state.hpp"
#include "harness.hpp"
#include "platform/emulated/emulated_registry.hpp"
#include "platform/temp_dir.hpp"

namespace quorvel::framework::testing {
namespace {

using platform::emulated::LinkClick;
using platform::emulated::TempDir;

// Registers "quorvel" as the desktop deep-link scheme; every DeepLinks test builds with this
// config.
Config deep_link_config() {
  Config config;
  config.plugins["deep-link"] = {{"desktop", {{"schemes", {"quorvel"}}}}};
  return config;
}

// A launch link counts only when the sole argument after the program is a URL of the registered
// scheme. The scheme matches regardless of case and is reported in lower case. An extra flag,
// another scheme, a non-URL or no argument leaves the current link empty.
TEST(DeepLinks, TheLaunchLinkCountsOnlyAsTheOneArgument) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::vector<std::string>> current;
  };
  const std::vector<Case> cases = {
      {{"app", "quorvel://open?path=/inbox"}, std::vector<std::string>{"quorvel://open?path=/inbox"}},
      {{"app", "QUORVEL://notification/x"}, std::vector<std::string>{"quorvel://notification/x"}},
      {{"app", "--hidden", "quorvel://open"}, std::nullopt},
      {{"app", "https://example.com/"}, std::nullopt},
      {{"app", "not a url"}, std::nullopt},
      {{"app"}, std::nullopt},
  };
  // A fresh harness for each case, because each case needs its own launch arguments.
  for (const auto& c : cases) {
    Harness h;
    h.builder.args(c.args).facility<DeepLinks>();
    auto& app = h.build(deep_link_config());
    EXPECT_EQ(app.facility<DeepLinks>()->get_current(), c.current) << c.args.back();
  }
}

TEST(DeepLinks, ALaterLaunchAnnouncesItsLink) {
  Harness h;
  h.builder.args({"app"}).facility<DeepLinks>();
  auto& app = h.build(deep_link_config());
  std::vector<Json> heard;
  app.listen(std::string(kNewUrlEvent), [&](const Event& event) { heard.push_back(event.payload); });
  auto* links = app.facility<DeepLinks>();
  // The arguments without a link announce nothing, so only the second call produces an event.
  links->handle_cli_arguments({"app", "--drive-view", "x"});
  links->handle_cli_arguments({"app", "quorvel://open?path=%2Fphone"});
  // Pumping delivers the queued event before heard is checked.
  h.pump();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], Json::array({"quorvel://open?path=%2Fphone"}));
  EXPECT_EQ(links->get_current(), std::vector<std::string>{"quorvel://open?path=%2Fphone"});
  // Pages read it through the facility's command.
  h.window("main");
  // The command answers the same list that get_current returns, as JSON.
  EXPECT_EQ(h.call("main", "plugin:deep-link|get_current")->json(), R"(["quorvel://open?path=%2Fphone"])");
}

// Two runs share one folder. The first moves, sizes and closes three windows; the second checks
// that only "main" comes back.
TEST(WindowState, SavesOnCloseAndRestoresTheNextTimeExceptDeniedLabels) {
  TempDir folder;
  // An older run left an entry of a label the deny list now matches: it goes at the next write.
  std::ofstream(folder.path() / ".window-state.json")
      << R"({"popout-0ld": {"x": 1, "y": 2, "width": 960, "height": 600}})";
  // Each run builds a new harness in which "quickchat" and every "popout-" label are denied.
  auto run = [&](const std::function<void(Harness&)>& body) {
    Harness h;
    h.builder.facility<WindowStateSaver>(
        WindowStateSettings{folder.path(), ".window-state.json", {"quickchat", "popout-*"}});
    h.build();
    body(h);
  };
  run([](Harness& h) {
    for (const char* label : {"main", "quickchat", "popout-3f2a"}) {
      auto window = h.window(label);
      ASSERT_TRUE(window.set_position(PhysicalPosition{300, 200}));
      ASSERT_TRUE(window.set_size(PhysicalSize{1100, 700}));
      ASSERT_TRUE(window.close());
    }
    // Lets the close handling run before the harness is destroyed.
    h.pump();
  });
  const Json file = Json::parse(std::ifstream(folder.path() / ".window-state.json"));
  // Denied labels are absent, and the old "popout-0ld" entry is gone because the rewrite dropped
  // it.
  EXPECT_EQ(file, (Json{{"main", {{"x", 300}, {"y", 200}, {"width", 1100}, {"height", 700}}}}));
  run([](Harness& h) {
    auto main = h.window("main");
    EXPECT_EQ(*main.outer_position(), (PhysicalPosition{300, 200}));
    EXPECT_EQ(*main.inner_size(), (PhysicalSize{1100, 700}));
    // A denied window is not placed at the saved position.
    EXPECT_NE(*h.window("quickchat").outer_position(), (PhysicalPosition{300, 200}));
  });
}

TEST(WindowState, ADamagedFileIsIgnored) {
  TempDir folder;
  std::ofstream(folder.path() / ".window-state.json") << "{not json";
  Harness h;
  h.builder.facility<WindowStateSaver>(WindowStateSettings{folder.path(), ".window-state.json", {}});
  h.build();
  // An unparseable file leaves nothing saved and does not stop the build.
  EXPECT_TRUE(h.app->facility<WindowStateSaver>()->saved().empty());
}

// Each test gets an app with a main window, whose hook limits open_url to https and mailto URLs.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.builder.facility<Opener>(opener).access_check([](const AccessRequest& request) {
      AccessGrant grant;
      // Any other command gets a grant with no scope.
      if (request.key == "plugin:opener|open_url")
        grant.scope = CommandScope{{Json{{"url", "https://*"}}, Json{{"url", "mailto:*"}}}, {}};
      return std::expected<AccessGrant, std::string>(grant);
    });
    h.build();
    h.window("main");
  }
  // Declared before h, so it is made first and outlives the harness; it records each open request.
  std::shared_ptr<EmulatedOpener> opener = std::make_shared<EmulatedOpener>();
  Harness h;
};

TEST_F(OpenerTest, PagesOpenOnlyWhatTheScopeAdmits) {
  struct Case {
    std::string args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"url": "https://docs.example.com/a?b=c"})", "null"},
      {R"({"url": "mailto:someone@example.com"})", "null"},
      {R"({"url": "http://example.com/"})", R"("Not allowed to open url http://example.com/")"},
      {R"({"url": "tel:+15551234"})", R"("Not allowed to open url tel:+15551234")"},
      {R"({"url": "https://example.com/", "with": "firefox"})",
       R"("Not allowed to open url https://example.com/ with firefox")"},
      {R"({})",
       R"("invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing required key url")"},
  };
  // Each answer is the reply's JSON text; "null" means the URL was opened.
  for (const auto& c : cases)
    EXPECT_EQ(h.call("main", "plugin:opener|open_url", c.args)->json(), c.answer) << c.args;
  // Only the two admitted URLs reach the opener.
  ASSERT_EQ(opener->requests().size(), 2u);
  EXPECT_EQ(opener->requests()[0].target, "https://docs.example.com/a?b=c");
}

// A click is taken when it is a primary-button click on an https, http, mailto or tel link that
// the page did not handle itself; modifiers and a blank target do not matter. Whether a taken link
// opens is still up to the scope.
TEST_F(OpenerTest, TheLinkHandlerTakesEveryClickOnAWebMailOrPhoneLink) {
  auto& page = h.desktop.window("main")->page();
  struct Case {
    std::string url;
    LinkClick click;
    bool taken;
    bool opened;  // the scope admits it
  };
  const std::vector<Case> cases = {
      {"https://example.com/plain", {}, true, true},
      {"https://example.com/blank", {.target_blank = true}, true, true},
      {"https://example.com/ctrl", {.ctrl = true}, true, true},
      {"https://example.com/shift", {.shift = true}, true, true},
      {"mailto:a@example.com", {}, true, true},
      {"http://example.com/", {}, true, false},
      {"tel:+15551234", {}, true, false},
      {"ftp://example.com/", {.target_blank = true}, false, false},
      {"https://example.com/page-took-it", {.handled_by_page = true}, false, false},
      {"https://example.com/middle", {.primary_button = false}, false, false},
  };
  std::vector<std::string> opened;
  for (const auto& c : cases) {
    // Counted before the click, to show that a taken click loads no new document.
    const int documents = page.documents_loaded();
    auto reply = page.click_link(c.url, c.click);
    ASSERT_EQ(reply != nullptr, c.taken) << c.url;
    if (reply) {
      // The reply may not be ready at once, so the harness is pumped until it is.
      h.pump_until([&] { return reply->ready(); });
      EXPECT_EQ(reply->ok(), c.opened) << c.url;
      // A taken click never moves the window off the application.
      EXPECT_EQ(page.documents_loaded(), documents) << c.url;
    }
    if (c.opened) opened.push_back(c.url);
  }
  std::vector<std::string> requested;
  for (const auto& request : opener->requests()) requested.push_back(request.target);
  // The opener saw exactly the admitted URLs, in click order.
  EXPECT_EQ(requested, opened);
}

// A glob must cover the whole text, and * may also match nothing.
TEST(Opener, GlobsMatchWholeTexts) {
  EXPECT_TRUE(glob_match("https://*", "https://a.b/c"));
  EXPECT_FALSE(glob_match("https://*", "http://a.b/c"));
  EXPECT_TRUE(glob_match("popout-*", "popout-"));
  EXPECT_FALSE(glob_match("main", "main2"));
  // Trace: "a", then the first * takes "X", then "b", then the second * takes "YbZ", then "c".
  EXPECT_TRUE(glob_match("a*b*c", "aXbYbZc"));
}

TEST(Clipboard, PagesReadAndWriteText) {
  Harness h;
  auto backend = std::make_shared<EmulatedClipboard>();
  h.builder.facility<Clipboard>(backend);
  h.build();
  h.window("main");
  // An empty clipboard reads as null.
  EXPECT_EQ(h.call("main", "plugin:clipboard-manager|read_text")->json(), "null");
  EXPECT_EQ(h.call("main", "plugin:clipboard-manager|write_text", R"({"text": "hi"})")->json(), "null");
  EXPECT_EQ(h.call("main", "plugin:clipboard-manager|read_text")->json(), "\"hi\"");
  // Arms a failure for the next operation, so the read that follows must not succeed.
  backend->fail_next();
  EXPECT_FALSE(h.call("main", "plugin:clipboard-manager|read_text")->ok());
}

TEST(Dialogs, TheSaveDialogIsAnsweredByTheTest) {
  EmulatedDialogs dialogs;
  SaveDialogOptions options{"Save", "/home/u/Downloads/report.pdf", {{"PDF", {"pdf"}}}};
  // With no test answer set, the dialog returns the suggested path.
  EXPECT_EQ(*dialogs.save_file(options),
            std::optional<std::filesystem::path>("/home/u/Downloads/report.pdf"));
  // An answer with no path makes save_file return nullopt.
  dialogs.answer_with(
      [](const SaveDialogOptions&) { return Result<std::optional<std::filesystem::path>>(); });
  EXPECT_EQ(*dialogs.save_file(options), std::nullopt);
  // Both calls are recorded, whoever answered them.
  EXPECT_EQ(dialogs.shown().size(), 2u);
}

TEST(GlobalShortcuts, ParsesTheAcceleratorSyntax) {
  struct Case {
    std::string text;
    std::optional<std::string> canonical;
  };
  // Names ignore case and accept aliases: CmdOrCtrl and Ctrl become Control. The canonical text
  // orders modifiers Control, Shift, Alt. A shortcut needs a known non-modifier key, and in
  // "Ctrl++" the second plus is the key.
  const std::vector<Case> cases = {
      {"Control+Shift+Space", "Control+Shift+Space"},
      {"CmdOrCtrl+,", "Control+Comma"},
      {"ctrl+alt+shift+v", "Control+Shift+Alt+V"},
      {"CmdOrCtrl+\\", "Control+Backslash"},
      {"Ctrl++", "Control+Plus"},
      {"F13", "F13"},
      {"Control+Shift", std::nullopt},
      {"Control+Spacebar", std::nullopt},
      {"Hyper+K", std::nullopt},
      {"", std::nullopt},
      {"Control+", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = GlobalShortcuts::parse(c.text);
    EXPECT_EQ(parsed ? std::optional(parsed->text()) : std::nullopt, c.canonical) << c.text;
  }
}

TEST(GlobalShortcuts, RegisteredShortcutsReachTheHandlerAndTakenOnesFail) {
  Harness h;
  auto keys = std::make_shared<EmulatedHotkeys>();
  std::vector<std::pair<std::string, ShortcutState>> heard;
  h.builder.facility<GlobalShortcuts>(
      [&](const App&, const Accelerator& shortcut, const ShortcutEvent& event) {
        heard.emplace_back(shortcut.text(), event.state);
      },
      keys);
  h.build();
  auto* shortcuts = h.app->facility<GlobalShortcuts>();
  const auto space = *GlobalShortcuts::parse("Control+Shift+Space");
  const auto k = *GlobalShortcuts::parse("Control+K");
  // Marks Control+K as held by another application before the app tries to take it.
  keys->take(k);
  EXPECT_TRUE(shortcuts->register_shortcut(space));
  // Registering the same shortcut a second time fails.
  EXPECT_FALSE(shortcuts->register_shortcut(space));
  EXPECT_EQ(shortcuts->register_shortcut(k).error().message,
            "Control+K is already registered by another application");
  EXPECT_TRUE(keys->press(space));
  EXPECT_TRUE(keys->release(space));
  // A press of a shortcut held by another application reaches nobody here.
  EXPECT_FALSE(keys->press(k));
  // Delivers the press and the release to the handler before heard is checked.
  h.pump();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], std::make_pair(std::string("Control+Shift+Space"), ShortcutState::pressed));
  EXPECT_EQ(heard[1].second, ShortcutState::released);
  // After unregister_all, presses go unheard and no shortcut stays registered.
  EXPECT_TRUE(shortcuts->unregister_all());
  EXPECT_FALSE(keys->press(space));
  EXPECT_TRUE(keys->registered().empty());
}

TEST(LaunchAtLogin, WritesAndRemovesTheRunEntry) {
  platform::emulated::EmulatedRegistry registry;
  Harness h;
  h.builder.facility<LaunchAtLogin>(registry,
                                    LaunchAtLoginSettings{{"--hidden"}, "C:\\Apps\\Quorvel.exe", ""});
  Config config;
  config.product_name = "Quorvel";
  h.build(config);
  auto* login = h.app->facility<LaunchAtLogin>();
  EXPECT_FALSE(*login->is_enabled());
  ASSERT_TRUE(login->enable());
  EXPECT_TRUE(*login->is_enabled());
  auto key = registry.open_key(platform::RegistryHive::current_user, kRunKey, platform::RegistryAccess::read);
  ASSERT_TRUE(key);
  // The entry is named after the product and quotes the path ahead of the arguments.
  EXPECT_EQ(*platform::read_value(**key, "Quorvel"),
            platform::registry_sz(std::string_view("\"C:\\Apps\\Quorvel.exe\" --hidden")));
  ASSERT_TRUE(login->disable());
  // Disabling twice succeeds, so a missing entry is not an error.
  ASSERT_TRUE(login->disable());
  EXPECT_FALSE(*login->is_enabled());
  // With key creation failing, enable reports the error.
  registry.failures().fail("registry.create_key", {platform::PlatformErrorCode::access_denied, "denied", 5});
  EXPECT_FALSE(login->enable());
}

TEST(SingleInstance, ASecondInstanceHandsItsLaunchToTheFirst) {
  TempDir folder;
  std::vector<std::pair<std::vector<std::string>, std::string>> launches;
  Harness first;
  first.builder.args({"app"}).facility<SingleInstance>(
      [&](const App&, const std::vector<std::string>& args, const std::string& cwd) {
        launches.emplace_back(args, cwd);
      },
      SingleInstanceSettings{folder.path(), false});
  first.build();

  Builder second;
  second.args({"app", "quorvel://open?path=/inbox"})
      .facility<SingleInstance>(SecondLaunchHandler{}, SingleInstanceSettings{folder.path(), false});
  // Building the second instance fails, and its arguments and working directory go to the first
  // instance's handler.
  auto refused = second.build({});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "facility single-instance failed: another instance is running");
  // The launch reaches the first instance through its loop, so that loop is pumped until the
  // handler has run.
  first.pump_until([&] { return !launches.empty(); });
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].first, (std::vector<std::string>{"app", "quorvel://open?path=/inbox"}));
  EXPECT_EQ(launches[0].second, std::filesystem::current_path().string());
}

TEST(Process, RestartExitsWithTheRestartCodeAndStartsAgain) {
  Harness h;
  std::vector<std::vector<std::string>> launched;
  h.builder.args({"app", "--hidden"}).facility<ProcessControl>([&](const std::vector<std::string>& args) {
    launched.push_back(args);
  });
  auto& app = h.build();
  // Requested before the loop runs; the run then ends with the restart code, and the launcher
  // receives the original arguments once.
  app.facility<ProcessControl>()->restart(app);
  EXPECT_EQ(app.run_return({}), kRestartExitCode);
  EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"app", "--hidden"}}));
}

}  // namespace
}  // namespace quorvel::framework::testing
