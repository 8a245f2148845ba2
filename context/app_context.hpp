#pragma once

// The built-in application context: everything the program knows about itself before it reads any file. Built
// once at start by generate_app_context() on the context thread, then handed to the framework and read-only:
// the configuration record (product, the "main" window record, the content-security policy, the capability
// names, the plug-in settings), the package identity, the default window icon, the web UI's asset table and
// the access-control table.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/semver.hpp"
#include "context/acl.hpp"
#include "context/asset_table.hpp"
#include "context/csp.hpp"
#include "context/window_settings.hpp"
#include "platform/icon.hpp"

namespace quorvel::context {

struct AppIdentity {
  std::string name;
  base::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Facility name to its settings ("deep-link", "updater").
using PluginSettings = std::map<std::string, nlohmann::json, std::less<>>;

// Values for the build and packaging steps; the running program never reads them.
struct BuildValues {
  std::string dev_server_url;
  std::string web_assets_dir;
  std::vector<std::string> packaging_icons;
  std::map<std::string, std::string> packaging_texts;
};

struct BuiltinConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  ContentSecurityPolicy csp;
  std::vector<std::string> capabilities;
  PluginSettings plugins;
  BuildValues build;

  // The window record with this label, or null (only "main" exists).
  const WindowSettings* window(std::string_view label) const;
};

struct AppContext {
  BuiltinConfig config;
  std::unique_ptr<EmbeddedAssetTable> assets;
  std::optional<platform::RgbaImage> default_window_icon;
  AppIdentity identity;
  AccessControlTable access_control;
};

inline constexpr std::string_view kIdentifier = "com.quorvel.desktop";

// The record "main" of the configuration.
WindowSettings main_window_settings();
// The "deep-link" and "updater" settings; the update key and download host are build settings.
PluginSettings builtin_plugin_settings();

// Builds the context, taking the asset table, and the default window icon from the executable's icon resource
// through `icons` (without it on failure, with the warning "failed to load the default window icon from the
// application icon resource: {}"). A malformed built-in value stops the process.
AppContext generate_app_context(EmbeddedAssetTable assets, platform::IconSystem& icons);

// The executable's icon resource (an .ico file drawn by the build, embedded read-only).
std::span<const uint8_t> application_icon_resource();

}  // namespace quorvel::context
