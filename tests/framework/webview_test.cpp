// Web views as pages see them: init scripts, navigation and new-window requests, permissions, assets, and
// events in both directions.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "base/log.hpp"
#include "framework/page_script.hpp"
#include "harness.hpp"
#include "platform/temp_dir.hpp"

namespace quorvel::framework::testing {
namespace {

using platform::NewWindowAnswer;
using platform::PermissionKind;
using platform::PermissionState;

TEST(WebView, ScriptsRunInEveryDocumentAndMainFrameOnlyWhenAsked) {
  Harness h;
  h.build();
  WindowSettings settings;
  settings.label = "main";
  // The true second value marks top_only() for the main frame only, while everywhere() also runs
  // in frames.
  settings.init_scripts = {{"everywhere()", false}, {"top_only()", true}};
  ASSERT_TRUE(h.app->create_window(settings));
  auto& page = h.desktop.window("main")->page();
  // With no url set, the window opens the root of the application's origin.
  EXPECT_EQ(page.url(), "http://webui.localhost/");
  EXPECT_EQ(page.scripts_run(), (std::vector<std::string>{"everywhere()", "top_only()"}));
  // scripts_run on a frame lists only the scripts that ran in that frame.
  EXPECT_EQ(page.scripts_run(page.add_frame("https://frame.example/")),
            std::vector<std::string>{"everywhere()"});
  ASSERT_TRUE(page.navigate_from_page("http://webui.localhost/inbox"));
  EXPECT_EQ(page.scripts_run(), (std::vector<std::string>{"everywhere()", "top_only()"}));
}

TEST(WebView, NavigationAndNewWindowsGoThroughTheProgramsHandlers) {
  Harness h;
  h.build();
  std::vector<std::string> asked;
  WindowSettings settings;
  settings.label = "main";
  // The relative url is resolved against the application origin, as the page URL checked below
  // shows.
  settings.url = "desktop/quick-chat";
  // The navigation handler is asked about the window's first URL too, and it allows only addresses
  // that start with the application origin.
  settings.on_navigation = [&](const std::string& url) {
    asked.push_back(url);
    return url.starts_with(kAppOrigin);
  };
  settings.on_new_window = [&](const platform::NewWindowRequest& request) {
    asked.push_back("new " + request.url);
    return NewWindowAnswer::deny;
  };
  ASSERT_TRUE(h.app->create_window(settings));
  auto& page = h.desktop.window("main")->page();
  // A refused navigation returns false and the page stays where it was.
  EXPECT_FALSE(page.navigate_from_page("https://elsewhere.example/"));
  EXPECT_EQ(page.url(), "http://webui.localhost/desktop/quick-chat");
  EXPECT_EQ(page.open_window("https://elsewhere.example/"), NewWindowAnswer::deny);
  EXPECT_EQ(asked,
            (std::vector<std::string>{"http://webui.localhost/desktop/quick-chat",
                                      "https://elsewhere.example/", "new https://elsewhere.example/"}));
  // Without a handler of the program, the page opens no window.
  h.window("other");
  EXPECT_EQ(h.desktop.window("other")->page().open_window("about:blank"), NewWindowAnswer::deny);
}

TEST(WebView, TheProgramHardensAWebViewThroughTheWindow) {
  Harness h;
  h.build();
  auto window = h.window("main");
  // with_webview hands the platform web view to the callback. The setters' results are ignored,
  // and the page's settings below confirm which ones took effect.
  ASSERT_TRUE(window.with_webview([](platform::WebView& webview) {
    (void)webview.set_status_bar_enabled(false);
    (void)webview.set_pinch_zoom_enabled(false);
    (void)webview.set_permission_handler([](const platform::PermissionRequest& request) {
      // Only microphone requests are allowed; every other kind, camera included, is denied.
      return request.kind == PermissionKind::microphone ? PermissionState::allow : PermissionState::deny;
    });
  }));
  auto& page = h.desktop.window("main")->page();
  EXPECT_EQ(page.request_permission(PermissionKind::microphone), PermissionState::allow);
  EXPECT_EQ(page.request_permission(PermissionKind::camera), PermissionState::deny);
  auto settings = *page.settings();
  EXPECT_FALSE(settings.status_bar);
  EXPECT_FALSE(settings.pinch_zoom);
  EXPECT_TRUE(settings.default_context_menus);
  ASSERT_TRUE(window.set_zoom(1.25));
  EXPECT_EQ(*page.zoom(), 1.25);
}

TEST(WebView, AssetsAreServedFromTheApplicationsOrigin) {
  Harness h;
  Config config;
  // The asset callback receives the request and the path below the origin; returning nullopt means
  // the asset doesn't exist.
  config.assets = [](const platform::ResourceRequest&,
                     const std::string& path) -> std::optional<platform::ResourceResponse> {
    if (path != "/index.html") return std::nullopt;
    return platform::ResourceResponse{200, {{"Content-Type", "text/html"}}, {'<', 'p', '>'}};
  };
  h.build(config);
  h.window("main");
  auto& page = h.desktop.window("main")->page();
  EXPECT_EQ(page.fetch("http://webui.localhost/index.html")->status, 200);
  // The application answers 404 for a path the callback declines, rather than leaving it
  // unanswered.
  EXPECT_EQ(page.fetch("http://webui.localhost/missing.js")->status, 404);
  // An address outside the application's origin never reaches the asset callback, so fetch yields
  // nothing.
  EXPECT_FALSE(page.fetch("https://elsewhere.example/index.html"));
}

TEST(Events, PagesHearWhatTheyListenForAndTheProgramHearsWhoSent) {
  Harness h;
  h.build();
  h.window("main");
  h.window("popout-1");
  auto& main = h.desktop.window("main")->page();
  auto& popout = h.desktop.window("popout-1")->page();
  // A page listens through the bridge, so the listen is only in place once the loop has answered
  // it.
  auto listening = main.listen("quorvel://resume");
  h.pump_until([&] { return listening->ready(); });
  ASSERT_TRUE(listening->ok());

  std::vector<Event> heard;
  const auto id = h.app->listen("quorvel://route-focus", [&](const Event& event) { heard.push_back(event); });

  ASSERT_TRUE(h.app->emit("quorvel://resume", nullptr));
  // Sent only to popout-1, which has no listener, so main's payloads stay at the single null
  // below.
  ASSERT_TRUE(h.app->emit_to("popout-1", "quorvel://resume", 1));
  EXPECT_EQ(main.event_payloads("quorvel://resume"), std::vector<std::string>{"null"});
  // ordered_json keeps insertion order, so the page receives userId before email, exactly as
  // written.
  nlohmann::ordered_json ordered = {{"userId", "u"}, {"email", "e"}};
  ASSERT_TRUE(h.app->emit("quorvel://resume", ordered));
  EXPECT_EQ(main.event_payloads("quorvel://resume").back(), R"({"userId":"u","email":"e"})");
  EXPECT_TRUE(popout.events().empty());  // it never listened
  // Emitting to an unknown label fails, and so does emitting under an event name with spaces.
  EXPECT_FALSE(h.app->emit_to("gone", "quorvel://resume", 1));
  EXPECT_FALSE(h.app->emit("not an event name", 1));

  // A page emit travels through the loop; the program's listener sees the window label as source
  // and the payload parsed into Json.
  auto sent = popout.emit("quorvel://route-focus", R"({"route": "/inbox"})");
  h.pump_until([&] { return sent->ready(); });
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].source, "popout-1");
  EXPECT_EQ(heard[0].payload, (Json{{"route", "/inbox"}}));
  h.app->unlisten(id);
  sent = popout.emit("quorvel://route-focus", "{}");
  h.pump_until([&] { return sent->ready(); });
  EXPECT_EQ(heard.size(), 1u);
}

TEST(Events, AListenRefusedByTheAccessCheckDeliversNothing) {
  Harness h;
  // The access check turns away every request from the window labelled stranger, and its message
  // names the key it was asked about.
  h.builder.access_check([](const AccessRequest& request) -> std::expected<AccessGrant, std::string> {
    if (request.window_label == "stranger")
      return std::unexpected("Command " + request.key + " not allowed by ACL");
    return AccessGrant{};
  });
  h.build();
  h.window("stranger");
  auto& page = h.desktop.window("stranger")->page();
  auto listening = page.listen("quorvel://resume");
  h.pump_until([&] { return listening->ready(); });
  // The refusal names plugin:event|listen, so a page's listen passes the access check under that
  // key, and the refusal comes back as the listen's answer.
  EXPECT_EQ(listening->json(), "\"Command plugin:event|listen not allowed by ACL\"");
  ASSERT_TRUE(h.app->emit("quorvel://resume", nullptr));
  EXPECT_TRUE(page.events().empty());
}

TEST(Bridge, RawBodiesAndHeadersReachTheHandlerAndAnUnansweredCallIsAnsweredOnce) {
  Harness h;
  std::optional<Invocation> kept;
  // The handler answers files_save at once, takes dropped and lets it go, and keeps every other
  // call to answer later.
  h.builder.on_command([&](Invocation call) {
    if (call.key == "files_save") {
      call.reply.resolve(
          Json{{"bytes", call.payload.bytes.size()}, {"name", call.payload.header("NAME").value_or("")}});
      return true;
    }
    // Returning true while discarding the call leaves its reply unanswered, and the test expects
    // the page to get an error once the call is gone.
    if (call.key == "dropped") return true;  // takes the call and loses it
    kept.emplace(std::move(call));
    return true;
  });
  h.build();
  h.window("main");
  auto& page = h.desktop.window("main")->page();
  auto saved = page.call_raw("files_save", std::string("\x00\x01\x02", 3), {{"name", "a.bin"}});
  auto dropped = page.call("dropped");
  auto twice = page.call("twice");
  h.pump_until([&] { return saved->ready() && dropped->ready() && kept; });
  EXPECT_EQ(saved->json(), R"({"bytes":3,"name":"a.bin"})");
  EXPECT_EQ(dropped->json(), "\"command dropped ended without an answer\"");
  // The first answer to a kept call succeeds; a later reject returns false, and the page still
  // sees one answer, the 1.
  EXPECT_TRUE(kept->reply.resolve(1));
  EXPECT_FALSE(kept->reply.reject("late"));
  EXPECT_EQ(twice->answers(), 1);
  EXPECT_EQ(twice->json(), "1");
  // Invalid JSON never reaches the handler.
  EXPECT_EQ(h.call("main", "x", "{nope")->json(), "\"command x sent a payload that is not JSON\"");
}

}  // namespace
}  // namespace quorvel::framework::testing

namespace quorvel::framework::testing {
namespace {

TEST(PageScript, StepsAreCheckedAndSecretsHidden) {
  platform::emulated::TempDir folder;
  const auto file = folder.path() / "page.json";
  std::ofstream(file)
      << R"({"steps": [{"call": "platform_os"}, {"wait_event": "x", "timeout_ms": 5}, {"wait_ms": 1}]})";
  ASSERT_TRUE(read_page_script(file));
  EXPECT_FALSE(read_page_script(folder.path() / "missing.json"));
  // User steps are known only when the program registered their kind.
  const PageUserSteps user{{"see_toast", [](const Json&, const std::stop_token&) {
                              return std::expected<std::string, std::string>("saw it");
                            }}};
  struct Case {
    const char* steps;
    bool known;
  };
  // Unknown step kinds are refused, and so are a tray step without choose or tooltip, an
  // unregistered user kind and a user name that isn't a string.
  for (const auto& [steps, known] :
       std::vector<Case>{{R"([{"jump": 1}])", false},
                         {R"([{"tray": "quorvel", "choose": "tray.quit"}])", true},
                         {R"([{"tray": "quorvel"}])", false},
                         {R"([{"tray": "quorvel", "tooltip": "Quorvel"}])", true},
                         {R"([{"user": "see_toast", "title": "Hi"}])", true},
                         {R"([{"user": "click_toast"}])", false},
                         {R"([{"user": 1}])", false}}) {
    // Each case overwrites the file with a bare array of steps, which read_page_script accepts as
    // well as the object form.
    std::ofstream(file, std::ios::trunc) << steps;
    EXPECT_EQ(read_page_script(file, user).has_value(), known) << steps;
  }
  // Values under token and refreshToken are hidden at any depth, while other keys such as
  // expiresAt keep their values.
  EXPECT_EQ(redact(Json{{"token", "abc"}, {"expiresAt", 1}, {"nested", {{"refreshToken", "r"}}}}),
            (Json{{"token", "[hidden]"}, {"expiresAt", 1}, {"nested", {{"refreshToken", "[hidden]"}}}}));
}

TEST(PageScript, APlayedPageCallsCommandsAndWaitsForEvents) {
  Harness h;
  h.builder.on_command([](Invocation call) {
    call.reply.resolve(Json{{"token", "secret-value"}, {"os", "windows"}});
    (void)call.app.emit("quorvel://signed-in", Json{{"user", "u"}});
    return true;
  });
  h.build();
  h.window("main");
  const Json steps = Json::array({Json{{"wait_event", "quorvel://ready"}, {"timeout_ms", 1}},
                                  Json{{"call", "auth_get_access_token"}, {"args", Json::object()}},
                                  Json{{"wait_event", "quorvel://signed-in"}}});
  log::Capture capture;
  std::atomic<bool> done{false};
  // The script plays on its own thread, because its calls and waits need the main thread to keep
  // pumping the loop.
  std::jthread player([&](std::stop_token stop) {
    play_page_script(steps, PagePlayground{h.desktop}, stop);
    done = true;
  });
  // done is set only after play_page_script returns, so all three log lines exist when they are
  // read.
  h.pump_until([&] { return done.load(); });
  const auto lines = capture.messages("quorvel_framework::page");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "page main: no quorvel://ready within 1 ms");
  // The logged answer is redacted: the token's value shows as [hidden].
  EXPECT_EQ(lines[1], R"(page main: auth_get_access_token answered {"os":"windows","token":"[hidden]"})");
  // The third step still reports the event, even though it was emitted while the call was being
  // answered.
  EXPECT_EQ(lines[2], R"(page main: got quorvel://signed-in {"user":"u"})");
}

TEST(PageScript, UserStepsAndTheTrayActOutsideThePage) {
  Harness h;
  std::vector<std::string> chosen;
  h.builder.on_menu_event([&](const App&, const std::string& id) { chosen.push_back(id); });
  h.build();
  TrayIconSettings settings;
  settings.id = "quorvel";
  settings.tooltip = "Quorvel";
  settings.menu = *h.app->create_menu({menu::item("tray.quit", "Quit Quorvel")});
  settings.show_menu_on_left_click = false;
  ASSERT_TRUE(h.app->create_tray_icon(settings));
  std::vector<Json> seen;
  // The look step fails only when its step object has a fail key; both outcomes are logged and the
  // script goes on.
  const PageUserSteps user{
      {"look", [&](const Json& step, const std::stop_token&) -> std::expected<std::string, std::string> {
         seen.push_back(step);
         if (step.contains("fail")) return std::unexpected("nothing there");
         return "looked at " + step.value("at", std::string());
       }}};
  const Json steps =
      Json::array({Json{{"user", "look"}, {"at", "the toast"}}, Json{{"user", "look"}, {"fail", true}},
                   Json{{"tray", "quorvel"}, {"choose", "tray.missing"}},
                   Json{{"tray", "quorvel"}, {"tooltip", "Quorvel"}},
                   Json{{"tray", "quorvel"}, {"tooltip", "Quorvel — 2 unread"}, {"timeout_ms", 1}},
                   Json{{"tray", "elsewhere"}, {"choose", "tray.quit"}},
                   Json{{"tray", "quorvel"}, {"choose", "tray.quit"}}});
  log::Capture capture;
  std::atomic<bool> done{false};
  std::jthread player([&](std::stop_token stop) {
    play_page_script(steps, PagePlayground{h.desktop, &h.menus, &user}, stop);
    done = true;
  });
  h.pump_until([&] { return done.load(); });
  // One more pump delivers the menu choice made by the last step, which may still be queued when
  // done turns true.
  h.pump();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(
      capture.messages("quorvel_framework::page"),
      (std::vector<std::string>{
          "user: looked at the toast", "user: look failed: nothing there",
          "user: the tray menu has no item tray.missing to choose", "user: the tray icon reads \"Quorvel\"",
          "user: the tray icon quorvel never read \"Quorvel — 2 unread\"",
          "user: no tray icon elsewhere to click", "user: chose tray.quit in the tray menu"}));
  EXPECT_EQ(chosen, std::vector<std::string>{"tray.quit"});
}

}  // namespace
}  // namespace quorvel::framework::testing

namespace quorvel::framework::testing {
namespace {

TEST(PageScript, TheVariableMakesTheRunningApplicationPlayThePage) {
  platform::emulated::TempDir folder;
  const auto file = folder.path() / "page.json";
  std::ofstream(file) << R"([{"call": "hello", "args": {"n": 1}}, {"call": "quit"}])";
  ::setenv(std::string(kEmulatedPageVariable).c_str(), file.c_str(), 1);
  Harness h;
  std::vector<std::string> calls;
  h.builder
      .on_command([&](Invocation call) {
        calls.push_back(call.key + call.payload.json.dump());
        call.reply.resolve(nullptr);
        // quit answers first and then asks the application to exit with 9, which run_return
        // returns below.
        if (call.key == "quit") call.app.exit(9);
        return true;
      })
      .setup([](const App& app) -> Result<void> {
        WindowSettings main;
        main.label = "main";
        if (auto made = app.create_window(main); !made) return std::unexpected(made.error());
        return {};
      });
  const int code = h.build().run_return({});
  ::unsetenv(std::string(kEmulatedPageVariable).c_str());
  EXPECT_EQ(code, 9);
  // The calls arrive in script order, each with its key and JSON arguments; quit, which has no
  // args, arrives with an empty object.
  EXPECT_EQ(calls, (std::vector<std::string>{R"(hello{"n":1})", "quit{}"}));
}

}  // namespace
}  // namespace quorvel::framework::testing
