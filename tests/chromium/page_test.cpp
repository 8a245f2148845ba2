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

constexpr std::string_view kPage = R"HTML(<!doctype html>
<html><head><title>fixture</title></head>
<body><a id="link" href="https://elsewhere.example.test/doc" target="_blank">out</a></body></html>)HTML";

// A frame that asks for a command as soon as it runs and tells its parent the outcome.
constexpr std::string_view kFrame = R"HTML(<!doctype html>
<script>__QUORVEL_INVOKE__('platform_os').then(
  (value) => parent.postMessage({ ok: value }, '*'),
  (error) => parent.postMessage({ error }, '*'));</script>)HTML";

platform::ResourceResponse page_response(const std::string& path) {
  platform::ResourceResponse response;
  response.headers = {{"Content-Type", "text/html"},
                      {"Content-Security-Policy", "default-src 'self'; script-src 'self' 'unsafe-inline'"}};
  const auto body = path == "/frame.html" ? kFrame : kPage;
  response.body.assign(body.begin(), body.end());
  return response;
}

class Page : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shared_browser().desktop) GTEST_SKIP() << "no browser: " << shared_browser().failure;
    auto context = std::make_shared<const context::AppContext>(
        startup::build_context_on_large_stack(startup::generate_builtin_context));
    harness.emplace(*shared_browser().desktop);
    harness->builder.access_check(context::make_access_check(context));
    harness->builder.on_command([this](framework::Invocation call) {
      origins.push_back(call.origin);
      payloads.push_back(call.payload);
      return call.reply.resolve(Json("answered")), true;
    });
    framework::Config config;
    config.assets = [](const platform::ResourceRequest&, const std::string& path) {
      return page_response(path);
    };
    harness->build(std::move(config));
  }

  void open(framework::WindowSettings settings) {
    settings.label = label;
    settings.url = "/";
    auto made = harness->app->create_window(std::move(settings));
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_TRUE(
        harness->wait_for(label, "typeof __QUORVEL__ === 'object' && document.readyState === 'complete'"));
  }

  const std::string label = "main";
  std::optional<BrowserApp> harness;
  std::vector<std::string> origins;
  std::vector<framework::Payload> payloads;
};

TEST_F(Page, ACallFromAFrameOfAnotherOriginIsRefusedWithTheChecksText) {
  open({});
  ASSERT_EQ(harness->evaluate(label, "__QUORVEL_INVOKE__('platform_os')").value, Json("answered"));
  const auto refused = harness->evaluate(label, R"JS(new Promise((resolve) => {
      window.addEventListener('message', (event) => resolve(event.data));
      const frame = document.createElement('iframe');
      frame.sandbox = 'allow-scripts';  // the same address, but an origin of its own
      frame.src = '/frame.html';
      document.body.append(frame);
    }))JS");
  ASSERT_TRUE(refused.value) << refused.error;
  EXPECT_EQ(*refused.value, (Json{{"error", "Command platform_os not allowed by ACL"}}));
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
  EXPECT_EQ(payloads[0].bytes, std::string("\x00\x01\xff\x22", 4));
  EXPECT_EQ(payloads[0].headers, (platform::Headers{{"Content-Type", "application/octet-stream"}}));
}

TEST_F(Page, LinksAndWindowOpenReachTheNewWindowHandler) {
  std::vector<platform::NewWindowRequest> asked;
  framework::WindowSettings settings;
  settings.on_new_window = [&](const platform::NewWindowRequest& request) {
    asked.push_back(request);
    return platform::NewWindowAnswer::deny;
  };
  open(std::move(settings));
  harness->evaluate(label, "document.getElementById('link').click(); true");
  ASSERT_TRUE(harness->pump_until([&] { return asked.size() == 1; }));
  harness->evaluate(label,
                    "window.open('https://elsewhere.example.test/popup', '_blank', 'width=300'); true");
  ASSERT_TRUE(harness->pump_until([&] { return asked.size() == 2; }));
  EXPECT_EQ(asked[0].url, "https://elsewhere.example.test/doc");
  EXPECT_EQ(asked[1].url, "https://elsewhere.example.test/popup");
  EXPECT_NE(asked[1].features.find("width=300"), std::string::npos) << asked[1].features;
  // Denied: the browser opened them all the same, and they are closed as soon as they show up.
  std::string left;
  EXPECT_TRUE(harness->pump_until([&] {
    auto targets = shared_browser().desktop->browser().call("Target.getTargets");
    left = targets ? targets->dump() : targets.error().message;
    return targets && left.find("elsewhere") == std::string::npos;
  })) << left;
}

TEST_F(Page, ANavigationOffTheOriginIsRefused) {
  std::vector<std::string> asked;
  framework::WindowSettings settings;
  settings.on_navigation = [&](const std::string& url) {
    asked.push_back(url);
    return url.starts_with("http://webui.localhost/");
  };
  open(std::move(settings));
  harness->evaluate(label, "location.href = 'https://elsewhere.example.test/'; true");
  ASSERT_TRUE(harness->pump_until([&] { return asked.size() == 2; }));
  EXPECT_EQ(asked.back(), "https://elsewhere.example.test/");
  EXPECT_EQ(harness->evaluate(label, "location.origin").value, Json("http://webui.localhost"));
  EXPECT_EQ(shared_browser().desktop->page(label)->url(), "http://webui.localhost/");
}

TEST_F(Page, PermissionRequestsAreAnsweredByThePermissionHandler) {
  std::vector<platform::PermissionRequest> asked;
  framework::WindowSettings settings;
  settings.url = "/";
  settings.label = label;
  auto made = harness->app->create_window(settings);
  ASSERT_TRUE(made) << made.error().message;
  auto page = shared_browser().desktop->page(label);
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->set_permission_handler([&](const platform::PermissionRequest& request) {
    asked.push_back(request);
    return request.kind == platform::PermissionKind::microphone ? platform::PermissionState::allow
                                                                : platform::PermissionState::deny;
  }));
  ASSERT_TRUE(page->navigate("http://webui.localhost/again"));
  ASSERT_TRUE(
      harness->wait_for(label, "location.pathname === '/again' && document.readyState === 'complete'"));
  const auto states = harness->evaluate(label, R"JS(Promise.all(['microphone', 'camera'].map(
      (name) => navigator.permissions.query({ name }).then((status) => status.state))))JS");
  ASSERT_TRUE(states.value) << states.error;
  EXPECT_EQ(*states.value, Json::array({"granted", "denied"}));
  // Asked for the document about to load (the first one may or may not have come before the handler).
  const bool asked_for_it = std::any_of(asked.begin(), asked.end(), [](const platform::PermissionRequest& r) {
    return r.kind == platform::PermissionKind::microphone && r.uri &&
           *r.uri == "http://webui.localhost/again";
  });
  EXPECT_TRUE(asked_for_it);
}

}  // namespace

}  // namespace quorvel::chromium_testing
