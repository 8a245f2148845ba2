// The program's own web UI in a real browser, under the policy and the access check of the built-in
// context: what the browser itself enforces of them.

#include <memory>
#include <string>
#include <vector>

#include "browser_fixture.hpp"
#include "context/framework_hooks.hpp"
#include "src/startup/context_thread.hpp"

namespace quorvel::chromium_testing {

namespace {

// One bridge call as the command handler saw it, copied out so a test can later check which window
// and origin each call came from.
struct Call {
  std::string key;
  std::string label;
  std::string origin;
  Json args;
};

class WebUi : public ::testing::Test {
 protected:
  // Skips rather than fails when the shared browser could not start, and reports why. The context
  // is the built-in one the program generates, and its access check is installed before the
  // command handler, so each call the page makes is filtered as in the program.
  void SetUp() override {
    if (!shared_browser().desktop) GTEST_SKIP() << "no browser: " << shared_browser().failure;
    context = std::make_shared<const context::AppContext>(
        startup::build_context_on_large_stack(startup::generate_builtin_context));
    harness.emplace(*shared_browser().desktop);
    harness->builder.access_check(context::make_access_check(context));
    // Every call is recorded before it is answered, including keys this handler leaves unanswered
    // by returning false. Only the three keys the page needs to reach its ready state get a reply,
    // and runtime_config answers with a fixed test configuration.
    harness->builder.on_command([this](framework::Invocation call) {
      calls.push_back({call.key, call.window_label, call.origin, call.payload.json});
      if (call.key == "platform_os") return call.reply.resolve(Json("windows")), true;
      if (call.key == "runtime_config") {
        call.reply.resolve(Json{{"apiBaseUrl", "https://api.example.test"},
                                {"updateChannel", "stable"},
                                {"autoUpdate", true},
                                {"managed", Json::array()}});
        return true;
      }
      if (call.key == "app_ready") return call.reply.resolve(nullptr), true;
      return false;
    });
    // Built last so the window configuration, including its content security policy, comes from
    // the same context as the access check.
    harness->build(context::framework_config(context));
  }

  // Matches the key exactly, across every call recorded since SetUp.
  bool called(const std::string& key) const {
    for (const auto& call : calls) {
      if (call.key == key) return true;
    }
    return false;
  }

  void open_main() {
    framework::WindowSettings settings;
    settings.label = label;
    settings.url = "/";
    auto made = harness->app->create_window(std::move(settings));
    ASSERT_TRUE(made) << made.error().message;
    // The page calls app_ready only after its startup, so waiting for it means platform_os and
    // runtime_config were answered before a test inspects the page.
    ASSERT_TRUE(harness->pump_until([&] { return called("app_ready"); })) << "the web UI never got ready";
  }

  const std::string label = "main";
  std::shared_ptr<const context::AppContext> context;
  // Optional because the harness can only be built once SetUp knows a browser is available.
  std::optional<BrowserApp> harness;
  std::vector<Call> calls;
};

TEST_F(WebUi, LoadsUnderItsPolicyAndTalksThroughTheBridge) {
  open_main();
  // Every recorded call must come from the main window and from the web UI's own origin.
  for (const auto& call : calls) {
    EXPECT_EQ(call.label, "main") << call.key;
    EXPECT_EQ(call.origin, "http://webui.localhost") << call.key;
  }
  EXPECT_TRUE(harness->wait_for(label, "document.getElementById('status').textContent === 'Ready.'"));
  // The value comes from the platform_os reply in SetUp, so the page read it through the bridge.
  EXPECT_EQ(harness->evaluate(label, "document.getElementById('platform').textContent").value,
            Json("windows"));

  // A script the page did not carry with its nonce is the browser's to refuse.
  harness->evaluate(label,
                    "const s = document.createElement('script'); s.textContent = 'window.inlineRan = true';"
                    "document.body.append(s); true");
  // The refusal shows only as a console message, so the test waits up to ten seconds for it before
  // checking that the script never ran.
  EXPECT_TRUE(harness->pump_until(
      [&] { return shared_browser().console->contains(label, "Content Security Policy"); }, 10s));
  EXPECT_EQ(harness->evaluate(label, "window.inlineRan === undefined").value, Json(true));
}

TEST_F(WebUi, EventsReachTheListenersAsData) {
  open_main();
  // A payload that would break out of any script it were pasted into.
  const std::string hostile = "\"); window.pwned = true; (\"</script>\u2028";
  ASSERT_TRUE(harness->app->emit("quorvel://resume", Json{{"text", hostile}}));
  EXPECT_TRUE(harness->wait_for(label,
                                "[...document.querySelectorAll('#events li')].some(li => "
                                "li.textContent.includes('quorvel://resume'))"));
  // Parsing the shown text back to JSON and comparing it with the original shows the page rendered
  // the payload as text, character for character, instead of interpreting it.
  EXPECT_EQ(harness->evaluate(label, "JSON.parse(document.querySelector('#events li code').textContent).text")
                .value,
            Json(hostile));
  // Had the payload been spliced into script, this flag would be set.
  EXPECT_EQ(harness->evaluate(label, "window.pwned === undefined").value, Json(true));
}

}  // namespace

}  // namespace quorvel::chromium_testing
