// A browser that dies while the program waits on it: the waits end with an error and the program goes on.

#include <signal.h>

#include <atomic>

#include "browser_fixture.hpp"

namespace quorvel::chromium_testing {

namespace {

TEST(BrowserDeath, EndsTheCallsInFlightWithAnErrorAndTheProgramRuns) {
  TestBrowser own("death");  // not the shared one: this test kills it
  if (!own.desktop) GTEST_SKIP() << "no browser: " << own.failure;
  BrowserApp harness(*own.desktop);
  std::optional<framework::Reply> held;
  harness.builder.on_command([&](framework::Invocation call) {
    held = call.reply;  // answered only after the browser is gone
    return true;
  });
  framework::Config config;
  config.assets = [](const platform::ResourceRequest&, const std::string&) {
    platform::ResourceResponse response;
    response.headers = {{"Content-Type", "text/html"}};
    const std::string_view body = "<!doctype html><title>t</title>";
    response.body.assign(body.begin(), body.end());
    return std::optional(response);
  };
  harness.build(std::move(config));
  framework::WindowSettings settings;
  settings.label = "main";
  auto window = harness.app->create_window(settings);
  ASSERT_TRUE(window) << window.error().message;
  ASSERT_TRUE(harness.wait_for("main", "typeof __QUORVEL__ === 'object'"));

  // The page waits for a command; the host waits for the page.
  auto page = own.desktop->page("main");
  std::atomic<bool> ended = false;
  std::string error;
  page->browser().post("Runtime.evaluate",
                       {{"expression", "__QUORVEL_INVOKE__('slow')"}, {"awaitPromise", true}},
                       page->session(), [&](platform::chromium::DevToolsResult result) {
                         if (!result) error = result.error().message;
                         ended = true;
                       });
  ASSERT_TRUE(harness.pump_until([&] { return held.has_value(); }));
  ASSERT_EQ(::kill(page->browser().pid(), SIGKILL), 0);

  ASSERT_TRUE(harness.pump_until([&] { return ended.load(); }, 10s));
  EXPECT_EQ(error, "the browser ended");
  EXPECT_TRUE(held->resolve(Json("late")));  // goes nowhere, harms nothing
  EXPECT_FALSE(page->navigate("http://webui.localhost/"));
  platform::WindowOptions another;
  another.name = "another";
  EXPECT_FALSE(own.desktop->create_window(another, {}));
  // The loop still runs the program's work.
  bool ran = false;
  harness.app->loop().post([&] { ran = true; });
  EXPECT_TRUE(harness.pump_until([&] { return ran; }));
}

}  // namespace

}  // namespace quorvel::chromium_testing
