// A page of our own in the browser, under the program's access check: frames of other origins, links,
// new windows, navigations and permissions, as the browser raises them.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "browser_fixture.hpp"
#include "context/framework_hooks.hpp"
#include "src/startup/context_thread.hpp"

namespace quorvel::chromium_testing {

namespace {

// The link opens another origin in a new tab (target _blank), which the new-window tests click.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html><head><title>fixture</title></head>
<body><a id="link" href="https://elsewhere.example.test/doc" target="_blank">out</a></body></html>)HTML";

// A frame that asks for a command as soon as it runs and tells its parent the outcome.
constexpr std::string_view kFrame = R"HTML(<!doctype html>
<script>__QUORVEL_INVOKE__('platform_os').then(
  (value) => parent.postMessage({ ok: value }, '*'),
  (error) => parent.postMessage({ error }, '*'));</script>)HTML";

// Serves the frame script for "/frame.html" and the page for every other path, including
// "/plain.html". Both carry a CSP that allows inline script from the page's own origin only.
platform::ResourceResponse page_response(const std::string& path) {
  platform::ResourceResponse response;
  response.headers = {{"Content-Type", "text/html"},
                      {"Content-Security-Policy", "default-src 'self'; script-src 'self' 'unsafe-inline'"}};
  const auto body = path == "/frame.html" ? kFrame : kPage;
  response.body.assign(body.begin(), body.end());
  return response;
}

// The page is the program's (the bridge comes even to the blank page a window starts with) and has loaded.
constexpr std::string_view kReady =
    "typeof __QUORVEL__ === 'object' && location.origin === 'http://webui.localhost' && "
    "document.readyState === 'complete'";

// Each test builds a fresh BrowserApp on the shared browser. Commands go through the access check
// made from the built-in context, and the handler records each call's origin and payload before
// answering "answered".
class Page : public ::testing::Test {
 protected:
  void SetUp() override {
    // When the shared browser could not start, every test in the fixture is skipped, and the skip
    // message gives the reason.
    if (!shared_browser().desktop) GTEST_SKIP() << "no browser: " << shared_browser().failure;
    auto context = std::make_shared<const context::AppContext>(
        startup::build_context_on_large_stack(startup::generate_builtin_context));
    harness.emplace(*shared_browser().desktop);
    harness->builder.access_check(context::make_access_check(context));
    harness->builder.on_command([this](framework::Invocation call) {
      origins.push_back(call.origin);
      payloads.push_back(call.payload);
      // The comma operator discards resolve's result, so the handler always reports the call as
      // handled.
      return call.reply.resolve(Json("answered")), true;
    });
    framework::Config config;
    config.assets = [](const platform::ResourceRequest&, const std::string& path) {
      return page_response(path);
    };
    harness->build(std::move(config));
  }

  // The label and url in the given settings are always replaced, and the window is not used until
  // kReady holds.
  void open(framework::WindowSettings settings) {
    settings.label = label;
    settings.url = "/";
    auto made = harness->app->create_window(std::move(settings));
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(harness->wait_for(label, std::string(kReady)));
  }

  // Opens the window with a new-window handler that keeps each request and refuses it.
  void open_refusing_windows() {
    framework::WindowSettings settings;
    settings.on_new_window = [this](const platform::NewWindowRequest& request) {
      window_requests.push_back(request);
      return platform::NewWindowAnswer::deny;
    };
    open(std::move(settings));
  }

  // Opens the window with a navigation handler that keeps each address and allows only the program's own.
  void open_keeping_to_the_origin() {
    framework::WindowSettings settings;
    settings.on_navigation = [this](const std::string& url) {
      navigations.push_back(url);
      return url.starts_with("http://webui.localhost/");
    };
    open(std::move(settings));
  }

  const std::string label = "main";
  std::optional<BrowserApp> harness;
  std::vector<std::string> navigations;
  std::vector<platform::NewWindowRequest> window_requests;
  std::vector<std::string> origins;
  std::vector<framework::Payload> payloads;
};

TEST_F(Page, ACallFromAFrameOfAnotherOriginIsRefusedWithTheChecksText) {
  // A call from the top document passes the access check and reaches the handler.
  open({});
  const auto first = harness->evaluate(label, "__QUORVEL_INVOKE__('platform_os')");
  ASSERT_EQ(first.value, Json("answered")) << first.error;
  const auto refused = harness->evaluate(label, R"JS(new Promise((resolve) => {
      window.addEventListener('message', (event) => resolve(event.data));
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';  // the same address, but an origin of its own
      frame.src = '/frame.html';
      document.body.append(frame);
    }))JS");
  // A sandbox with only allow-scripts gives the frame an opaque origin, so its call is refused and
  // the rejection is posted to the parent.
  ASSERT_TRUE(refused.value) << refused.error;
  EXPECT_EQ(*refused.value, (Json{{"error", "Command platform_os not allowed by ACL"}}));
  // Only one origin was recorded: the refused call never reached the handler.
  EXPECT_EQ(origins, std::vector<std::string>{"http://webui.localhost"});
}

TEST_F(Page, BytesTravelAsBytesWithTheirHeaders) {
  open({});
  ASSERT_EQ(harness
                ->evaluate(label, R"JS(__QUORVEL_INVOKE__('platform_os', new Uint8Array([0, 1, 255, 34]),
                                          { headers: { 'Content-Type': 'application/octet-stream' } }))JS")
                .value,
            Json("answered"));
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_FALSE(payloads[0].is_json);
  // The explicit length 4 is needed because the bytes start with a NUL. The payload arrives as raw
  // bytes, not JSON.
  EXPECT_EQ(payloads[0].bytes, std::string("\x00\x01\xff\x22", 4));
  EXPECT_EQ(payloads[0].headers, (platform::Headers{{"Content-Type", "application/octet-stream"}}));
}

TEST_F(Page, WindowsTheUserAskedForReachTheHandlerAndARefusedOneIsClosed) {
  open_refusing_windows();
  auto& asked = window_requests;
  // by_the_user marks the click as a gesture, so the target _blank link reaches the new-window
  // handler.
  harness->evaluate(label, "document.getElementById('link').click(); true", true);
  ASSERT_TRUE(harness->pump_until([&] { return asked.size() == 1; }));
  // Opened by a click, so the browser lets it through: the program is the one to close it.
  ASSERT_EQ(harness
                ->evaluate(label,
                           "window.popup = window.open('https://elsewhere.example.test/popup', '_blank', "
                           "'width=300'); window.popup !== null",
                           true)
                .value,
            Json(true));
  ASSERT_TRUE(harness->pump_until([&] { return asked.size() == 2; }));
  EXPECT_EQ(asked[0].url, "https://elsewhere.example.test/doc");
  EXPECT_EQ(asked[1].url, "https://elsewhere.example.test/popup");
  EXPECT_NE(asked[1].features.find("width=300"), std::string::npos) << asked[1].features;
  EXPECT_TRUE(harness->wait_for(label, "window.popup.closed"));
}

TEST_F(Page, AWindowNoGestureAskedForIsNotTheHandlersAndLeavesTheProgramsWindowsAlone) {
  open_refusing_windows();
  auto& asked = window_requests;
  // The browser blocks both; the program's next window starts at the same address as the first.
  harness->evaluate(label,
                    "window.open('about:blank'); window.open('https://elsewhere.example.test/'); true");
  framework::WindowSettings second;
  second.label = "second";
  second.url = "/";
  // The second window is created after the blocked opens, to show that the program's own windows
  // are unaffected.
  ASSERT_TRUE(harness->app->create_window(std::move(second)));
  EXPECT_TRUE(harness->wait_for("second", std::string(kReady)));
  EXPECT_TRUE(asked.empty());
}

TEST_F(Page, ANavigationOffTheOriginIsRefused) {
  open_keeping_to_the_origin();
  auto& asked = navigations;
  harness->evaluate(label, "location.href = 'https://elsewhere.example.test/'; true");
  // One entry comes before the test's own navigation, so the refused address is the second one.
  ASSERT_TRUE(harness->pump_until([&] { return asked.size() == 2; }));
  EXPECT_EQ(asked.back(), "https://elsewhere.example.test/");
  EXPECT_EQ(harness->evaluate(label, "location.origin").value, Json("http://webui.localhost"));
  // The page's own record of its address stays on the program's document.
  EXPECT_EQ(shared_browser().desktop->page(label)->url(), "http://webui.localhost/");
}

TEST_F(Page, NavigationsThatMakeNoRequestAreDecidedToo) {
  open_keeping_to_the_origin();
  auto& asked = navigations;
  // The marker is read again at the end. If it is still there, none of the navigations replaced
  // the document.
  const auto blob = harness->evaluate(
      label, "window.marker = 1; URL.createObjectURL(new Blob(['<p>replaced</p>'], { type: 'text/html' }))");
  ASSERT_TRUE(blob.value && blob.value->is_string()) << blob.error;
  for (const auto& url : std::vector<std::string>{
           "mailto:someone@example.test", "quorvel-app://localhost/route", blob.value->get<std::string>()}) {
    // Json(url).dump() gives a quoted and escaped JavaScript string literal.
    harness->evaluate(label, "location.href = " + Json(url).dump() + "; true");
    EXPECT_TRUE(harness->pump_until([&] {
      return std::find(asked.begin(), asked.end(), url) != asked.end();
    })) << url;
  }
  EXPECT_EQ(harness->evaluate(label, "window.marker").value, Json(1)) << "the document was replaced";
}

TEST_F(Page, WhereAFrameOfAnotherOriginSendsTheTopDocumentIsDecidedToo) {
  framework::WindowSettings settings;
  settings.on_navigation = [this](const std::string& url) {
    navigations.push_back(url);
    return url.starts_with("http://webui.localhost/");
  };
  // The false flag lets this script run in frames as well, so the frame below can poll
  // window.setUp every 10 ms until it is set.
  settings.init_scripts = {{"window.setUp = true;", false}};
  open(std::move(settings));
  struct Case {
    std::string address;  // as the frame writes it
    std::string asked;    // how the address the handler is asked about starts
  };
  const Case cases[] = {
      // A document the browser makes in place: it shows before anybody could stop it.
      {"URL.createObjectURL(new Blob(['<p>replaced</p>'], { type: 'text/html' }))", "blob:null/"},
      {"'mailto:someone@example.test'", "mailto:someone@example.test"},
  };
  // Each case starts with an empty navigation list and its own log capture, so a refusal from an
  // earlier case cannot count.
  for (const auto& [address, asked] : cases) {
    SCOPED_TRACE(address);
    log::Capture logged;
    navigations.clear();
    // Once it is set up, the frame moves the top document, which the sandbox lets it do: the top
    // document's own hold never hears of it.
    harness->evaluate(label, R"JS({
        const frame = document.createElement('iframe');
        frame.sandbox = 'allow-scripts allow-top-navigation';
        frame.srcdoc = `<script>
          const leave = () => window.setUp ? top.location.href = )JS" +
                                 address +
                                 R"JS( : setTimeout(leave, 10);
          leave();
        </scr` + `ipt>`;
        document.body.append(frame);
      } true)JS");
    EXPECT_TRUE(harness->pump_until([&] {
      return std::any_of(navigations.begin(), navigations.end(),
                         [&](const std::string& url) { return url.starts_with(asked); });
    })) << "the navigation handler was not asked";
    // The refusal is logged once the handler has answered.
    EXPECT_TRUE(
        harness->pump_until([&] { return logged_with(logged, log::Level::info, "navigation refused"); }));
    // The window shows the program's document, not the frame's.
    EXPECT_TRUE(harness->wait_for(label, std::string(kReady)));
    // The check is made on the desktop's page record as well as inside the page.
    EXPECT_EQ(shared_browser().desktop->page(label)->url(), "http://webui.localhost/");
  }
}

TEST_F(Page, ScriptsForTheTopDocumentStayOutOfItsFrames) {
  framework::WindowSettings settings;
  // The true flag keeps a script in the top document only. The false flag runs it in frames too.
  settings.init_scripts = {{"window.topOnly = true;", true}, {"window.everywhere = true;", false}};
  open(std::move(settings));
  // "/plain.html" is served as the page on the same origin, so the parent can read the frame's
  // window.
  const auto seen = harness->evaluate(label, R"JS(new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.src = '/plain.html';
      frame.onload = () => resolve([window.topOnly === true, frame.contentWindow.topOnly === undefined,
                                    frame.contentWindow.everywhere === true]);
      document.body.append(frame);
    }))JS");
  ASSERT_TRUE(seen.value) << seen.error;
  EXPECT_EQ(*seen.value, Json::array({true, true, true}));
}

TEST_F(Page, SwitchedOffBrowserFeaturesAreHeldInThePage) {
  open({});
  auto page = shared_browser().desktop->page(label);
  ASSERT_TRUE(page->set_default_context_menus_enabled(false));
  ASSERT_TRUE(page->set_browser_accelerator_keys_enabled(false));
  ASSERT_TRUE(page->set_pinch_zoom_enabled(false));
  // Which of these the page's guard keeps from the browser: menus, reload, zoom; not copy.
  const std::string held = R"JS([
      new MouseEvent('contextmenu', { bubbles: true, cancelable: true }),
      new KeyboardEvent('keydown', { key: 'r', ctrlKey: true, bubbles: true, cancelable: true }),
      new KeyboardEvent('keydown', { key: 'F5', bubbles: true, cancelable: true }),
      new WheelEvent('wheel', { ctrlKey: true, bubbles: true, cancelable: true }),
      new KeyboardEvent('keydown', { key: 'c', ctrlKey: true, bubbles: true, cancelable: true }),
    ].map((event) => !document.body.dispatchEvent(event)))JS";
  const Json expected = Json::array({true, true, true, true, false});

  EXPECT_EQ(harness->evaluate(label, held).value, expected) << "the document already there";
  // The reload checks that the guard is set again on the next document, not just on the one
  // already loaded.
  harness->evaluate(label, "window.marker = 1; location.reload(); true");
  ASSERT_TRUE(harness->wait_for(label, "window.marker === undefined && document.readyState === 'complete'"));
  EXPECT_EQ(harness->evaluate(label, held).value, expected) << "the next document";

  // The tab the browser opened at start is no window's, and is gone.
  auto targets = shared_browser().desktop->browser()->call("Target.getTargets");
  ASSERT_TRUE(targets) << targets.error().message;
  for (const auto& info : (*targets)["targetInfos"]) {
    // Only pages without an opener are checked, so popups opened by pages are not counted.
    if (info.value("type", std::string()) == "page" && !info.contains("openerId")) {
      EXPECT_NE(info.value("url", std::string()), "about:blank") << info.dump();
    }
  }
}

TEST_F(Page, PermissionRequestsAreAnsweredByThePermissionHandler) {
  std::vector<platform::PermissionRequest> asked;
  framework::WindowSettings settings;
  settings.url = "/";
  settings.label = label;
  // The window is created without waiting for it to be ready, so the handler can be set before the
  // navigation below.
  auto made = harness->app->create_window(settings);
  ASSERT_TRUE(made) << made.error().message;
  auto page = shared_browser().desktop->page(label);
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->set_permission_handler([&](const platform::PermissionRequest& request) {
    asked.push_back(request);
    // Microphone is allowed and every other kind is denied, so the expected states are granted,
    // denied, denied.
    return request.kind == platform::PermissionKind::microphone ? platform::PermissionState::allow
                                                                : platform::PermissionState::deny;
  }));
  ASSERT_TRUE(page->navigate("http://webui.localhost/again"));
  ASSERT_TRUE(
      harness->wait_for(label, "location.pathname === '/again' && document.readyState === 'complete'"));
  // A permission outside the handler's table is refused all the same, never left for the user.
  const auto states = harness->evaluate(label, R"JS(Promise.all(['microphone', 'camera', 'midi'].map(
      (name) => navigator.permissions.query({ name }).then((status) => status.state))))JS");
  ASSERT_TRUE(states.value) << states.error;
  EXPECT_EQ(*states.value, Json::array({"granted", "denied", "denied"}));
  // Asked for the document about to load (the first one may or may not have come before the handler).
  const bool asked_for_it = std::any_of(asked.begin(), asked.end(), [](const platform::PermissionRequest& r) {
    return r.kind == platform::PermissionKind::microphone && r.uri &&
           *r.uri == "http://webui.localhost/again";
  });
  EXPECT_TRUE(asked_for_it);
}

TEST_F(Page, ACrashedPageIsBuiltAgainWhereItWas) {
  open({});
  // replaceState changes the address to "/where" without loading a new document, so the rebuilt
  // page is expected there with no marker.
  harness->evaluate(label, "window.marker = 1; history.replaceState(null, '', '/where'); true");
  auto page = shared_browser().desktop->page(label);
  const std::string crashed = page->target_id();
  // Page.crash is sent on the page's own session. Rebuilding shows up as a new, non-empty target
  // id.
  page->browser()->post("Page.crash", Json::object(), page->session());
  ASSERT_TRUE(harness->pump_until([&] {
    const auto now = page->target_id();
    return !now.empty() && now != crashed;
  }));
  EXPECT_TRUE(harness->wait_for(label,
                                "typeof __QUORVEL__ === 'object' && document.readyState === 'complete' && "
                                "window.marker === undefined && location.pathname === '/where'"));
  // A command working after the crash shows the bridge was set up again in the rebuilt page.
  EXPECT_EQ(harness->evaluate(label, "__QUORVEL_INVOKE__('platform_os')").value, Json("answered"));
}

TEST_F(Page, APagesDownloadIsRefused) {
  log::Capture logged;
  open({});
  // The click is marked as a user gesture, and the desktop must still refuse the download and log
  // a warning.
  harness->evaluate(label, R"JS(const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob(['written by a page'], { type: 'text/plain' }));
      a.download = 'chosen-by-the-page.txt';
      document.body.append(a);
      a.click(); true)JS",
                    true);
  EXPECT_TRUE(harness->pump_until(
      [&] { return logged_with(logged, log::Level::warn, "a page's download was refused"); }));
}

}  // namespace

}  // namespace quorvel::chromium_testing
