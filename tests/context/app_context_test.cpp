/*
 * Checks the built-in configuration and the application context generated from it: the main
 * window's settings, the plugin settings with the updater's verification key, and the identity,
 * assets, access table and default icon the context carries. Icons come from an emulated icon
 * system seeded with the application icon resource, so a test can count the icons and bitmaps
 * still alive after generation. A context built with no icon resource shows that a failed icon
 * load only logs a warning and leaves the rest of the context intact.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/encoding.hpp"
#include "base/log.hpp"
#include "build_settings.hpp"
#include "context/app_context.hpp"
#include "platform/emulated/icon.hpp"

namespace quorvel::context {
namespace {

using platform::emulated::EmulatedIconSystem;

// Registers only the application icon resource, under its resource id.
EmulatedIconSystem application_icons() {
  return EmulatedIconSystem({{platform::kApplicationIconResource, application_icon_resource()}});
}

TEST(BuiltinConfig, MainWindowRecord) {
  const WindowSettings main = main_window_settings();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Quorvel");
  EXPECT_EQ(main.url, (WindowUrl{WindowUrl::Kind::app, "/"}));
  EXPECT_EQ(main.width, 1280.0);
  EXPECT_EQ(main.height, 820.0);
  EXPECT_EQ(main.min_width, 960.0);
  EXPECT_EQ(main.min_height, 600.0);
  EXPECT_FALSE(main.create);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.decorations);
  EXPECT_TRUE(main.transparent);
  ASSERT_TRUE(main.window_effects);
  EXPECT_EQ(main.window_effects->effects, std::vector<WindowEffect>{WindowEffect::mica});
  EXPECT_FALSE(main.window_effects->state || main.window_effects->radius || main.window_effects->color);
  EXPECT_FALSE(main.window_effects->interactive);
  EXPECT_EQ(main.background_color, (Rgba{11, 11, 15, 255}));
  EXPECT_FALSE(main.drag_drop_enabled);
  EXPECT_TRUE(main.zoom_hotkeys_enabled);
  ASSERT_TRUE(main.additional_browser_args);
  EXPECT_EQ(*main.additional_browser_args,
            "--enable-features=msOverlayScrollbarWinStyle,msOverlayScrollbarWinStyleAnimation "
            "--autoplay-policy=no-user-gesture-required");
  // 123 pins the exact text, including the single space joining the two switches.
  EXPECT_EQ(main.additional_browser_args->size(), 123u);

  // Everything else keeps the record's default.
  WindowSettings rest = main;
  const WindowSettings defaults;
  rest.title = defaults.title;
  rest.url = defaults.url;
  rest.width = defaults.width;
  rest.height = defaults.height;
  rest.min_width = defaults.min_width;
  rest.min_height = defaults.min_height;
  rest.create = defaults.create;
  rest.visible = defaults.visible;
  rest.decorations = defaults.decorations;
  rest.transparent = defaults.transparent;
  rest.window_effects = defaults.window_effects;
  rest.background_color = defaults.background_color;
  rest.drag_drop_enabled = defaults.drag_drop_enabled;
  rest.zoom_hotkeys_enabled = defaults.zoom_hotkeys_enabled;
  rest.additional_browser_args = defaults.additional_browser_args;
  EXPECT_EQ(rest, defaults);
  // Pins the defaults the main window inherits unchanged.
  EXPECT_TRUE(defaults.resizable && defaults.shadow && defaults.focus && defaults.allow_link_preview &&
              defaults.general_autofill_enabled);
  EXPECT_FALSE(defaults.center || defaults.always_on_top || defaults.skip_taskbar || defaults.incognito ||
               defaults.use_https_scheme || defaults.javascript_disabled);
}

TEST(BuiltinConfig, PluginSettings) {
  const auto plugins = builtin_plugin_settings();
  ASSERT_EQ(plugins.size(), 2u);
  // The deep-link plugin registers the quorvel scheme for desktop.
  EXPECT_EQ(plugins.at("deep-link"), nlohmann::json::parse(R"({"desktop": {"schemes": ["quorvel"]}})"));
  const auto& updater = plugins.at("updater");
  EXPECT_EQ(updater.at("endpoints"), nlohmann::json::array({"https://" + std::string(build::kUpdateHost) +
                                                            "/desktop/stable/latest.json"}));
  EXPECT_EQ(updater.at("windows"), nlohmann::json::parse(R"({"installMode": "passive"})"));
  // Three keys in all: endpoints, windows and pubkey.
  EXPECT_EQ(updater.size(), 3u);

  // The verification key: a minisign public-key file of two lines, encoded once more.
  const std::string pubkey = updater.at("pubkey");
  ASSERT_EQ(pubkey.size(), 152u);
  const auto file = base::base64_decode(pubkey);
  ASSERT_TRUE(file);
  const std::string text(file->begin(), file->end());
  const size_t newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string comment = text.substr(0, newline);
  const std::string key_line = text.substr(newline + 1);
  EXPECT_TRUE(comment.starts_with("untrusted comment: minisign public key "));
  ASSERT_TRUE(key_line.ends_with('\n'));
  // 57 is 56 base64 characters plus the newline, and 56 characters decode to 42 bytes (56 / 4 ×
  // 3).
  EXPECT_EQ(key_line.size(), 57u);
  const auto key = base::base64_decode(key_line.substr(0, key_line.size() - 1));
  ASSERT_TRUE(key);
  // 42 bytes follow minisign's public-key layout: a two-byte algorithm tag "Ed", an eight-byte key
  // id and a 32-byte Ed25519 key.
  ASSERT_EQ(key->size(), 42u);
  EXPECT_EQ((*key)[0], 'E');
  EXPECT_EQ((*key)[1], 'd');
  // The comment names the key id, printed as a little-endian number.
  std::string id;
  // Bytes 2 to 9 hold the key id; walking them from last to first prints it most significant byte
  // first, so bytes 01 02 03 04 05 06 07 08 give "0807060504030201", 16 uppercase hex digits.
  for (int i = 9; i >= 2; --i) id += fmt::format("{:02X}", (*key)[i]);
  EXPECT_EQ(comment.substr(comment.size() - 16), id);
}

TEST(AppContext, GeneratedContextCarriesTheRecordIdentityIconAndTables) {
  // Captures log records so the test can require that generation logged nothing.
  log::Capture capture;
  auto icons = application_icons();
  AppContext context = generate_app_context(EmbeddedAssetTable(embedded_web_ui()), icons);

  EXPECT_EQ(context.config.product_name, "Quorvel");
  EXPECT_EQ(context.config.version, "1.0.5");
  EXPECT_EQ(context.config.identifier, "com.quorvel.desktop");
  EXPECT_EQ(context.config.capabilities, (std::vector<std::string>{"main", "quickchat"}));
  ASSERT_EQ(context.config.windows.size(), 1u);
  // window() returns a pointer into windows, and only main is configured; quick chat and popout
  // labels give null.
  EXPECT_EQ(context.config.window("main"), &context.config.windows[0]);
  EXPECT_EQ(context.config.window("quickchat"), nullptr);
  EXPECT_EQ(context.config.window("popout-0123"), nullptr);
  EXPECT_EQ(context.config.window(""), nullptr);
  EXPECT_EQ(context.config.csp.size(), 12u);
  EXPECT_EQ(context.config.plugins.size(), 2u);
  EXPECT_EQ(context.config.build.dev_server_url, build::kDevServerUrl);

  EXPECT_EQ(context.identity.name, "Quorvel");
  EXPECT_EQ(context.identity.version.text(), "1.0.5");
  EXPECT_EQ(context.identity.authors, "Quorvel Inc");
  EXPECT_EQ(context.identity.description, "Quorvel for Windows and macOS");
  EXPECT_EQ(context.identity.package_name, "quorvel-desktop");

  ASSERT_TRUE(context.assets);
  EXPECT_TRUE(context.assets->get("/index.html").has_value());
  // The same 141 keys counted by the access-control tests.
  EXPECT_EQ(context.access_control.allowed_commands.size(), 141u);

  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_EQ(context.default_window_icon->height, 32u);
  // 32 × 32 pixels at four bytes each is 4096 bytes.
  EXPECT_EQ(context.default_window_icon->rgba.size(), 32u * 32u * 4u);
  EXPECT_TRUE(capture.records().empty());
  // The emulated system counts live handles; zero means every icon and bitmap handle was released
  // by the time generation returned.
  EXPECT_EQ(icons.live_icons(), 0u);
  EXPECT_EQ(icons.live_bitmaps(), 0u);
}

TEST(AppContext, ApplicationIconResourceHoldsSixSizesWithAlpha) {
  const auto images = platform::emulated::decode_ico(application_icon_resource());
  ASSERT_TRUE(images);
  std::vector<uint32_t> sizes;
  for (const auto& image : *images) {
    sizes.push_back(image.width);
    EXPECT_EQ(image.height, image.width);
    EXPECT_EQ(image.bits_per_pixel, 32);
  }
  // Sizes in the order the resource stores them, each image square and 32 bits per pixel.
  EXPECT_EQ(sizes, (std::vector<uint32_t>{16, 24, 32, 48, 64, 256}));
}

TEST(AppContext, IconThatCannotBeLoadedLeavesTheContextWithoutOne) {
  log::Capture capture;
  EmulatedIconSystem no_resource({});
  const AppContext context = generate_app_context(EmbeddedAssetTable(embedded_web_ui()), no_resource);
  // The failed load leaves the icon empty instead of stopping generation.
  EXPECT_FALSE(context.default_window_icon);
  const auto warnings = capture.messages(log::Level::warn, log::kRoot);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(
      warnings[0].starts_with("failed to load the default window icon from the application icon resource: "));
  // The access table is built all the same.
  EXPECT_EQ(context.access_control.allowed_commands.size(), 141u);
}

}  // namespace
}  // namespace quorvel::context
