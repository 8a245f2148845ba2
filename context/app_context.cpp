#include "context/app_context.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "build_settings.hpp"

namespace quorvel::context {
namespace {

std::optional<uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t dot = std::min(text.find('.', start), text.size());
    if (dot == start) return false;
    for (size_t i = start; i < dot; ++i) {
      const char c = text[i];
      if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
        return false;
    }
    start = dot + 1;
  }
  return true;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const size_t first = text.find('.');
  const size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = parse_number(text.substr(0, first));
  const auto minor = parse_number(text.substr(first + 1, second - first - 1));
  const auto patch = parse_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

const WindowSettings* BuiltinConfig::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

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
  plugins.emplace("deep-link", nlohmann::json{{"desktop", {{"schemes", {"quorvel"}}}}});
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

  context.assets = std::make_unique<EmbeddedAssetTable>(std::move(assets));

  if (auto icon = platform::load_icon_image(icons, platform::kApplicationIconResource)) {
    context.default_window_icon = std::move(*icon);
  } else {
    log::warn(log::kRoot, "failed to load the default window icon from the application icon resource: {}",
              icon.error().text());
  }

  const auto version = parse_semantic_version(build::kVersion);
  if (!version)
    base::fatal(fmt::format("the built-in version {} is not a semantic version", build::kVersion));
  context.identity =
      AppIdentity{"Quorvel", *version, "Quorvel Inc", "Quorvel for Windows and macOS", "quorvel-desktop"};

  context.access_control = build_access_control_table();
  return context;
}

}  // namespace quorvel::context
