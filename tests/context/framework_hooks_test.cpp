/*
 * Runs the program's context hooks inside the framework's test harness on an emulated desktop: the
 * access check, the asset server for the embedded web UI, the opener, and the configuration and
 * window settings drawn from the app context. The Wired fixture builds one context, installs its
 * access check and an emulated opener, replaces command handling with a recorder and opens four
 * windows, so tests can fetch pages, make calls from a chosen window or frame, and compare
 * refusals with what reached the handler. The last two tests convert context records to framework
 * settings directly, without windows.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "context/framework_hooks.hpp"
#include "framework/facilities/opener.hpp"
#include "framework/harness.hpp"
#include "platform/emulated/icon.hpp"

namespace quorvel::context {
namespace {

using framework::testing::Harness;

// Builds the context from the embedded web UI and an emulated icon system that holds only the
// application icon.
std::shared_ptr<const AppContext> built_context() {
  platform::emulated::EmulatedIconSystem icons(
      {{platform::kApplicationIconResource, application_icon_resource()}});
  return std::make_shared<const AppContext>(
      generate_app_context(EmbeddedAssetTable(embedded_web_ui()), icons));
}

// Returns the first header with exactly that name, or an empty string when there is none, which
// tests read as no header.
std::string header(const platform::ResourceResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

// The program's windows on the emulated desktop, with the context's access check, asset server and opener
// wired in; the program's command handler only counts what reaches it.
class Wired : public ::testing::Test {
 protected:
  // The opener, access check and command handler go on the builder before build; windows are
  // opened only afterwards.
  void SetUp() override {
    h.builder.facility<framework::Opener>(opener)
        .access_check(make_access_check(context))
        .on_command([this](framework::Invocation call) {
          // Records window label and command key and answers null, so an admitted call's reply
          // reads null.
          handled.push_back(call.window_label + " " + call.key);
          call.reply.resolve(nullptr);
          return true;
        });
    h.build(framework_config(context));
    for (const char* label : {"main", "quickchat", kPopout, "settings"}) h.window(label);
  }

  // A popout label: popout- followed by 32 hex digits.
  static constexpr const char* kPopout = "popout-0123456789abcdef0123456789abcdef";
  std::shared_ptr<const AppContext> context = built_context();
  std::shared_ptr<framework::EmulatedOpener> opener = std::make_shared<framework::EmulatedOpener>();
  std::vector<std::string> handled;
  Harness h;
};

TEST_F(Wired, EveryWindowLoadsTheEmbeddedWebUiUnderThePolicy) {
  auto& page = h.desktop.window("main")->page();
  struct Case {
    const char* url;
    const char* type;
    bool policy;
  };
  const Case cases[] = {
      {"http://webui.localhost/", "text/html", true},
      {"http://webui.localhost/inbox/42?tab=unread", "text/html", true},
      {"http://webui.localhost/assets/main.js", "text/javascript", false},
      {"http://webui.localhost/assets/app.css", "text/css", false},
      {"http://webui.localhost/assets/logo.svg", "image/svg+xml", false},
      {"http://webui.localhost/assets/missing-12345678.js", "text/html", true},
  };
  // Every target on the web UI origin answers 200; only HTML, including the fallback for a missing
  // asset, carries the policy header.
  for (const auto& c : cases) {
    const auto response = page.fetch(c.url);
    ASSERT_TRUE(response) << c.url;
    EXPECT_EQ(response->status, 200) << c.url;
    EXPECT_EQ(header(*response, "Content-Type"), c.type) << c.url;
    EXPECT_EQ(header(*response, "Content-Security-Policy").empty(), !c.policy) << c.url;
  }
  const auto index = page.fetch("http://webui.localhost/index.html");
  // The script directive starts with the built-in sources.
  EXPECT_NE(header(*index, "Content-Security-Policy").find("script-src 'self' 'wasm-unsafe-eval'"),
            std::string::npos);
  // A page on another origin is not served by the asset handler.
  EXPECT_FALSE(page.fetch("https://elsewhere.example/index.html"));
}

TEST_F(Wired, CallsAreAdmittedByWindowAndRefusedBeforeAnyHandler) {
  struct Case {
    std::string window;
    std::string key;
    std::string refusal;  // empty: admitted
  };
  const std::vector<Case> cases = {
      {"main", "prefs_get", ""},
      {kPopout, "prefs_get", ""},
      {"quickchat", "runtime_config", ""},
      {"quickchat", "prefs_get", "\"Command prefs_get not allowed by ACL\""},
      {"quickchat", "window_popout", "\"Command window_popout not allowed by ACL\""},
      {"main", "quickchat_hide", "\"Command quickchat_hide not allowed by ACL\""},
      {"quickchat", "plugin:window|close", "\"Command plugin:window|close not allowed by ACL\""},
      {"main", "plugin:updater|check", "\"Command plugin:updater|check not allowed by ACL\""},
      {"settings", "app_ready", "\"Command app_ready not allowed by ACL\""},
      {"main", "no_such_command", "\"Command no_such_command not allowed by ACL\""},
  };
  // Each call gets exactly one answer, whether admitted or refused.
  for (const auto& c : cases) {
    const auto reply = h.call(c.window, c.key);
    EXPECT_EQ(reply->json(), c.refusal.empty() ? "null" : c.refusal) << c.window << " " << c.key;
    EXPECT_EQ(reply->answers(), 1);
  }
  // Only admitted calls reach the handler, in call order; refusals come from the access check
  // first.
  EXPECT_EQ(handled, (std::vector<std::string>{"main prefs_get", std::string(kPopout) + " prefs_get",
                                               "quickchat runtime_config"}));

  // Subscribing to an event is also a command, and the settings window may not make it.
  auto listening = h.desktop.window("settings")->page().listen("quorvel://resume");
  h.pump_until([&] { return listening->ready(); });
  EXPECT_EQ(listening->json(), "\"Command plugin:event|listen not allowed by ACL\"");
}

TEST_F(Wired, RemoteFramesInsideAnApplicationPageGetNoCommand) {
  auto& page = h.desktop.window("main")->page();
  // A frame from another origin inside the main window is refused, and the handler sees nothing.
  const auto frame = page.add_frame("https://pay.example/checkout");
  auto reply = page.call("app_ready", "{}", frame);
  h.pump_until([&] { return reply->ready(); });
  EXPECT_EQ(reply->json(), "\"Command app_ready not allowed by ACL\"");
  EXPECT_TRUE(handled.empty());
}

TEST_F(Wired, OpenUrlOpensOnlyHttpsAndMailtoAndOnlyFromMainWindows) {
  // The opener allows https and mailto from main and popout windows and refuses other schemes with
  // its own message, while quick chat is stopped earlier by the ACL.
  EXPECT_EQ(h.call("main", "plugin:opener|open_url", R"({"url": "https://quorvel.com/help"})")->json(),
            "null");
  EXPECT_EQ(h.call(kPopout, "plugin:opener|open_url", R"({"url": "mailto:help@quorvel.com"})")->json(),
            "null");
  EXPECT_EQ(h.call("main", "plugin:opener|open_url", R"({"url": "http://quorvel.com/"})")->json(),
            "\"Not allowed to open url http://quorvel.com/\"");
  EXPECT_EQ(h.call("main", "plugin:opener|open_url", R"({"url": "tel:+15551234"})")->json(),
            "\"Not allowed to open url tel:+15551234\"");
  EXPECT_EQ(h.call("quickchat", "plugin:opener|open_url", R"({"url": "https://quorvel.com/"})")->json(),
            "\"Command plugin:opener|open_url not allowed by ACL\"");

  // Links the page's link handler sends: an http link does nothing, nor does any link in quick chat.
  for (const auto& [window, url] :
       std::vector<std::pair<std::string, std::string>>{{"main", "http://quorvel.com/blog"},
                                                        {"quickchat", "https://quorvel.com/a"},
                                                        {"main", "https://quorvel.com/b"}}) {
    // Links with a blank target go through the same rules, so only the https link in main opens.
    auto reply = h.desktop.window(window)->page().click_link(url, {.target_blank = true});
    ASSERT_TRUE(reply) << window << " " << url;
    h.pump_until([&] { return reply->ready(); });
  }
  std::vector<std::string> opened;
  for (const auto& request : opener->requests()) opened.push_back(request.target);
  // The opener saw only the allowed targets, in order; refused ones never reached it.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://quorvel.com/help", "mailto:help@quorvel.com",
                                              "https://quorvel.com/b"}));
}

TEST(FrameworkHooks, ConfigurationAndMainWindowSettings) {
  const auto context = built_context();
  const framework::Config config = framework_config(context);
  EXPECT_EQ(config.product_name, "Quorvel");
  EXPECT_EQ(config.version, "1.0.5");
  EXPECT_EQ(config.identifier, "com.quorvel.desktop");
  EXPECT_EQ(config.plugins.size(), 2u);
  ASSERT_TRUE(config.default_window_icon);
  EXPECT_EQ(config.default_window_icon->width, 32u);

  // Converts the context's main window record; the test relies on that record being present.
  const framework::WindowSettings main = framework_window_settings(*context->config.window("main"));
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Quorvel");
  EXPECT_EQ(main.url, "/");
  EXPECT_EQ(main.inner_size, (platform::LogicalSize{1280, 820}));
  EXPECT_EQ(main.min_inner_size, (platform::LogicalSize{960, 600}));
  EXPECT_FALSE(main.max_inner_size);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.transparent);
  EXPECT_EQ(main.background_color, (platform::Color{11, 11, 15, 255}));
  EXPECT_TRUE(main.zoom_hotkeys_enabled);
  EXPECT_EQ(main.browser_arguments.size(), 123u);
  EXPECT_EQ(main.effect, platform::WindowEffect::mica);
  EXPECT_FALSE(main.drag_drop);
}

TEST(FrameworkHooks, AWindowRecordsEffectFrameAndDropsReachTheWindow) {
  struct Case {
    std::optional<WindowEffects> effects;
    bool shadow, drag_drop, maximizable;
    std::optional<platform::WindowEffect> effect;
    std::optional<double> radius;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, true, true, std::nullopt, std::nullopt},
      {WindowEffects{{WindowEffect::acrylic}, std::nullopt, 12.0, std::nullopt, false}, true, false, true,
       platform::WindowEffect::acrylic, 12.0},
      {WindowEffects{
           {WindowEffect::tabbed_dark, WindowEffect::mica}, std::nullopt, std::nullopt, std::nullopt, false},
       false, true, false, platform::WindowEffect::tabbed_dark, std::nullopt},
      {WindowEffects{{}, std::nullopt, 4.0, std::nullopt, false}, true, true, true, std::nullopt, 4.0},
  };
  // The first listed effect is used, so tabbed_dark wins over mica; an empty list or no effects
  // record gives no effect, and radius, shadow, drag and drop and maximizable pass through
  // unchanged.
  for (const auto& c : cases) {
    WindowSettings record;
    record.window_effects = c.effects;
    record.shadow = c.shadow;
    record.drag_drop_enabled = c.drag_drop;
    record.maximizable = c.maximizable;
    const framework::WindowSettings settings = framework_window_settings(record);
    EXPECT_EQ(settings.effect, c.effect);
    EXPECT_EQ(settings.corner_radius, c.radius);
    EXPECT_EQ(settings.shadow, c.shadow);
    EXPECT_EQ(settings.drag_drop, c.drag_drop);
    EXPECT_EQ(settings.maximizable, c.maximizable);
  }
}

}  // namespace
}  // namespace quorvel::context
