/*
 * Assembles the program's built-in context from values fixed at build time: the configuration
 * record, the plug-in settings, the content-security policy, the package identity and the
 * access-control table all go into one AppContext that generate_app_context returns by value. The
 * asset table passed in is moved into storage the context owns. Only two steps can fail: loading
 * the icon, which only logs a warning, and parsing the version, which ends the process.
 */
#include "context/app_context.hpp"

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "build_paths.hpp"
#include "build_settings.hpp"

namespace quorvel::context {
// Linear search by exact label that returns the first match; the pointer stays valid only while
// `windows` is not changed.
const WindowSettings* BuiltinConfig::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

// The initial size of 1280x820 is above the 960x600 minimum, so the window opens within its own
// bounds.
WindowSettings main_window_settings() {
  WindowSettings main;
  main.label = "main";
  main.title = "Quorvel";
  main.url = {WindowUrl::Kind::app, "/"};
  main.width = 1280;
  main.height = 820;
  main.min_width = 960;
  main.min_height = 600;
  main.create = false;
  main.visible = false;
  main.decorations = false;
  main.transparent = true;
  main.window_effects = WindowEffects{{WindowEffect::mica}, std::nullopt, std::nullopt, std::nullopt, false};
  main.background_color = Rgba{11, 11, 15, 255};
  main.drag_drop_enabled = false;
  main.zoom_hotkeys_enabled = true;
  main.additional_browser_args =
      "--enable-features=msOverlayScrollbarWinStyle,msOverlayScrollbarWinStyleAnimation "
      "--autoplay-policy=no-user-gesture-required";
  return main;
}

PluginSettings builtin_plugin_settings() {
  PluginSettings plugins;
  // Settings are plain JSON keyed by facility name; the facility that reads them decides what each
  // field means.
  plugins.emplace("deep-link", nlohmann::json{{"desktop", {{"schemes", {"quorvel"}}}}});
  // The endpoint list holds one URL built from the build-time update host, and the public key
  // comes from the build settings as well.
  plugins.emplace("updater",
                  nlohmann::json{{"endpoints",
                                  {fmt::format("https://{}/desktop/stable/latest.json", build::kUpdateHost)}},
                                 {"pubkey", build::kUpdatePubkey},
                                 {"windows", {{"installMode", "passive"}}}});
  return plugins;
}

AppContext generate_app_context(EmbeddedAssetTable assets, platform::IconSystem& icons) {
  AppContext context;
  BuiltinConfig& config = context.config;
  config.product_name = "Quorvel";
  config.version = std::string(build::kVersion);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window_settings());
  config.csp = builtin_content_security_policy();
  config.capabilities = {"main", "quickchat"};
  // The development server's address was checked when the build was configured; nothing here reads it.
  config.build.dev_server_url = std::string(build::kDevServerUrl);
  config.build.web_assets_dir = std::string(build::kWebAssetsDir);
  config.build.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                  "icons/icon.icns", "icons/icon.ico"};
  config.build.packaging_texts = {{"linux.rpm.release", "1"},
                                  {"macos.minimumSystemVersion", "10.13"},
                                  {"ios.minimumSystemVersion", "15.0"}};
  config.plugins = builtin_plugin_settings();

  // On the heap the table keeps one address while the context itself is moved about.
  context.assets = std::make_unique<EmbeddedAssetTable>(std::move(assets));

  // On failure default_window_icon stays empty and start-up goes on.
  if (auto icon = platform::load_icon_image(icons, platform::kApplicationIconResource)) {
    context.default_window_icon = std::move(*icon);
  } else {
    log::warn(log::kRoot, "failed to load the default window icon from the application icon resource: {}",
              platform::describe(icon.error()));
  }

  // Parsed from the same kVersion string that was copied into config.version above, so both always
  // agree. AppIdentity needs a SemVer, so a malformed value is fatal.
  const auto version = base::SemVer::parse(build::kVersion);
  if (!version)
    base::fatal(fmt::format("the built-in version {} is not a semantic version", build::kVersion));
  context.identity =
      AppIdentity{"Quorvel", *version, "Quorvel Inc", "Quorvel for Windows and macOS", "quorvel-desktop"};

  context.access_control = build_access_control_table();
  return context;
}

}  // namespace quorvel::context
