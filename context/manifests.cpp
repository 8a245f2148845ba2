/*
 * Builds permission manifests from constant tables: one for the application's own commands, and
 * one per facility keyed by the facility name. Each command yields an allow- and a deny-
 * permission whose identifier is the prefix plus the command with underscores turned into hyphens.
 * build_facility adds these first, then the dialog aliases or the opener's URL scope, and last
 * turns the facility's default members into a default permission set. Every permission goes
 * through insert, which keeps the first permission stored under an identifier and drops any later
 * one with the same identifier.
 */
#include "context/manifests.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include "context/commands.hpp"

namespace quorvel::context {
namespace {

using Names = std::span<const std::string_view>;

// A facility's manifest as data. Default-set members that are plain command names (no "-" and no ":") stand
// for that command's allow- permission; the others are identifiers or qualified references as they stand.
struct FacilityData {
  // The key of the map that build_facility_manifests returns. build_facility also compares it
  // against "dialog" and "opener" to decide which extra permissions to add.
  std::string_view name;
  // Each name yields one allow- and one deny- permission. An empty list, as for "core", gives a
  // manifest holding only its default set.
  Names commands;
  // Kept in the order listed, which may differ from the order of the command list. An empty list
  // gives a default set with no members.
  Names default_members;
};

constexpr std::string_view kAutostart[] = {"disable", "enable", "is_enabled"};
// Default lists are in no particular order. The set keeps this order, so here enable comes first
// although disable is listed first among the commands.
constexpr std::string_view kAutostartDefault[] = {"enable", "disable", "is_enabled"};

// Clipboard has no default members, so all seven commands are left out of its default set.
constexpr std::string_view kClipboard[] = {"clear",       "read_image",   "read_text", "write_html",
                                           "write_image", "write_secret", "write_text"};

// Every member contains ':', so each is stored as written rather than turned into an allow-
// identifier.
constexpr std::string_view kCoreDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

constexpr std::string_view kApp[] = {"app_hide",
                                     "app_show",
                                     "bundle_type",
                                     "default_window_icon",
                                     "exit",
                                     "fetch_data_store_identifiers",
                                     "framework_version",
                                     "identifier",
                                     "name",
                                     "register_listener",
                                     "remove_data_store",
                                     "remove_listener",
                                     "set_app_theme",
                                     "set_dock_visibility",
                                     "supports_multiple_windows",
                                     "version"};
// Eight of the sixteen app commands. The others, such as exit and app_hide, still get allow- and
// deny- permissions but are left out of the default set.
constexpr std::string_view kAppDefault[] = {"version",           "name",
                                            "framework_version", "identifier",
                                            "bundle_type",       "register_listener",
                                            "remove_listener",   "supports_multiple_windows"};

constexpr std::string_view kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kEventDefault[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kImageDefault[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view kMenu[] = {"append",
                                      "create_default",
                                      "get",
                                      "insert",
                                      "is_checked",
                                      "is_enabled",
                                      "items",
                                      "new",
                                      "popup",
                                      "prepend",
                                      "remove",
                                      "remove_at",
                                      "set_accelerator",
                                      "set_as_app_menu",
                                      "set_as_help_menu_for_nsapp",
                                      "set_as_window_menu",
                                      "set_as_windows_menu_for_nsapp",
                                      "set_checked",
                                      "set_enabled",
                                      "set_icon",
                                      "set_text",
                                      "text"};
// The same twenty-two commands as kMenu in a different order; the tray and path defaults likewise
// name all of their commands.
constexpr std::string_view kMenuDefault[] = {"new",
                                             "append",
                                             "prepend",
                                             "insert",
                                             "remove",
                                             "remove_at",
                                             "items",
                                             "get",
                                             "popup",
                                             "create_default",
                                             "set_as_app_menu",
                                             "set_as_window_menu",
                                             "text",
                                             "set_text",
                                             "is_enabled",
                                             "set_enabled",
                                             "set_accelerator",
                                             "set_as_windows_menu_for_nsapp",
                                             "set_as_help_menu_for_nsapp",
                                             "is_checked",
                                             "set_checked",
                                             "set_icon"};

constexpr std::string_view kPath[] = {"basename", "dirname",   "extname", "is_absolute",
                                      "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kPathDefault[] = {"resolve_directory", "resolve", "normalize", "join",
                                             "dirname",           "extname", "basename",  "is_absolute"};

// Used as both the command list and the default list, so close becomes the one default member,
// allow-close. log, process and window-state are built the same way.
constexpr std::string_view kResources[] = {"close"};

constexpr std::string_view kTray[] = {"get_by_id",
                                      "new",
                                      "remove_by_id",
                                      "set_icon",
                                      "set_icon_as_template",
                                      "set_icon_with_as_template",
                                      "set_menu",
                                      "set_show_menu_on_left_click",
                                      "set_temp_dir_path",
                                      "set_title",
                                      "set_tooltip",
                                      "set_visible"};
constexpr std::string_view kTrayDefault[] = {"new",
                                             "get_by_id",
                                             "remove_by_id",
                                             "set_icon",
                                             "set_menu",
                                             "set_tooltip",
                                             "set_title",
                                             "set_visible",
                                             "set_temp_dir_path",
                                             "set_icon_as_template",
                                             "set_icon_with_as_template",
                                             "set_show_menu_on_left_click"};

constexpr std::string_view kWebview[] = {"clear_all_browsing_data",
                                         "create_webview",
                                         "create_webview_window",
                                         "get_all_webviews",
                                         "internal_toggle_devtools",
                                         "print",
                                         "reparent",
                                         "set_webview_auto_resize",
                                         "set_webview_background_color",
                                         "set_webview_focus",
                                         "set_webview_position",
                                         "set_webview_size",
                                         "set_webview_zoom",
                                         "webview_close",
                                         "webview_hide",
                                         "webview_position",
                                         "webview_show",
                                         "webview_size"};
// Four of the eighteen webview commands. None of the create_, set_ or show/hide commands is among
// them.
constexpr std::string_view kWebviewDefault[] = {"get_all_webviews", "webview_position", "webview_size",
                                                "internal_toggle_devtools"};

constexpr std::string_view kWindow[] = {"activity_name",
                                        "available_monitors",
                                        "center",
                                        "close",
                                        "create",
                                        "current_monitor",
                                        "cursor_position",
                                        "destroy",
                                        "get_all_windows",
                                        "hide",
                                        "inner_position",
                                        "inner_size",
                                        "internal_toggle_maximize",
                                        "is_always_on_top",
                                        "is_closable",
                                        "is_decorated",
                                        "is_enabled",
                                        "is_focused",
                                        "is_fullscreen",
                                        "is_maximizable",
                                        "is_maximized",
                                        "is_minimizable",
                                        "is_minimized",
                                        "is_resizable",
                                        "is_visible",
                                        "maximize",
                                        "minimize",
                                        "monitor_from_point",
                                        "outer_position",
                                        "outer_size",
                                        "primary_monitor",
                                        "request_user_attention",
                                        "scale_factor",
                                        "scene_identifier",
                                        "set_always_on_bottom",
                                        "set_always_on_top",
                                        "set_background_color",
                                        "set_badge_count",
                                        "set_badge_label",
                                        "set_closable",
                                        "set_content_protected",
                                        "set_cursor_grab",
                                        "set_cursor_icon",
                                        "set_cursor_position",
                                        "set_cursor_visible",
                                        "set_decorations",
                                        "set_effects",
                                        "set_enabled",
                                        "set_focus",
                                        "set_focusable",
                                        "set_fullscreen",
                                        "set_fullscreen_on_monitor",
                                        "set_icon",
                                        "set_ignore_cursor_events",
                                        "set_max_size",
                                        "set_maximizable",
                                        "set_min_size",
                                        "set_minimizable",
                                        "set_overlay_icon",
                                        "set_position",
                                        "set_progress_bar",
                                        "set_resizable",
                                        "set_shadow",
                                        "set_simple_fullscreen",
                                        "set_size",
                                        "set_size_constraints",
                                        "set_skip_taskbar",
                                        "set_theme",
                                        "set_title",
                                        "set_title_bar_style",
                                        "set_visible_on_all_workspaces",
                                        "show",
                                        "start_dragging",
                                        "start_resize_dragging",
                                        "theme",
                                        "title",
                                        "toggle_maximize",
                                        "unmaximize",
                                        "unminimize"};
// Twenty-eight of the seventy-nine window commands. None of them starts with set_, and
// internal_toggle_maximize is the only member that is not a getter.
constexpr std::string_view kWindowDefault[] = {"get_all_windows",    "scale_factor",
                                               "inner_position",     "outer_position",
                                               "inner_size",         "outer_size",
                                               "is_fullscreen",      "is_minimized",
                                               "is_maximized",       "is_focused",
                                               "is_decorated",       "is_resizable",
                                               "is_maximizable",     "is_minimizable",
                                               "is_closable",        "is_visible",
                                               "is_enabled",         "title",
                                               "current_monitor",    "primary_monitor",
                                               "monitor_from_point", "available_monitors",
                                               "cursor_position",    "theme",
                                               "is_always_on_top",   "activity_name",
                                               "scene_identifier",   "internal_toggle_maximize"};

constexpr std::string_view kDeepLink[] = {"get_current", "is_registered", "register", "unregister"};
// Only get_current is in the default set; registering and unregistering are not.
constexpr std::string_view kDeepLinkDefault[] = {"get_current"};

constexpr std::string_view kDialog[] = {"message", "open", "save"};
// These contain '-', so they are stored as written. Each equals what permission_identifier gives
// for message, save and open, so they name this manifest's own allow permissions. The ask and
// confirm aliases are not in the default set.
constexpr std::string_view kDialogDefault[] = {"allow-message", "allow-save", "allow-open"};

constexpr std::string_view kGlobalShortcut[] = {"is_registered", "register", "register_all", "unregister",
                                                "unregister_all"};

constexpr std::string_view kLog[] = {"log"};

constexpr std::string_view kOpener[] = {"open_path", "open_url", "reveal_item_in_dir"};
// allow-open-url matches the open_url command permission, and allow-default-urls names the scope
// permission that add_opener_default_urls inserts. open_path is not in the default set.
constexpr std::string_view kOpenerDefault[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                               "allow-default-urls"};

constexpr std::string_view kOs[] = {"arch",   "exe_extension", "family",   "hostname",
                                    "locale", "os_type",       "platform", "version"};
// hostname is the one os command left out of the default set.
constexpr std::string_view kOsDefault[] = {"arch",    "exe_extension", "family", "locale",
                                           "os_type", "platform",      "version"};

constexpr std::string_view kProcess[] = {"exit", "restart"};

constexpr std::string_view kUpdater[] = {"check", "download", "download_and_install", "install"};
constexpr std::string_view kUpdaterDefault[] = {"check", "download", "install", "download_and_install"};

constexpr std::string_view kWindowState[] = {"filename", "restore_state", "save_window_state"};

// The names are distinct, so emplace in build_facility_manifests keeps one manifest per entry. The
// spans are built from the arrays above, so their lengths follow the arrays.
constexpr FacilityData kFacilities[] = {
    {"autostart", kAutostart, kAutostartDefault},
    {"clipboard-manager", kClipboard, {}},
    {"core", {}, kCoreDefault},
    {"core:app", kApp, kAppDefault},
    {"core:event", kEvent, kEventDefault},
    {"core:image", kImage, kImageDefault},
    {"core:menu", kMenu, kMenuDefault},
    {"core:path", kPath, kPathDefault},
    {"core:resources", kResources, kResources},
    {"core:tray", kTray, kTrayDefault},
    {"core:webview", kWebview, kWebviewDefault},
    {"core:window", kWindow, kWindowDefault},
    {"deep-link", kDeepLink, kDeepLinkDefault},
    {"dialog", kDialog, kDialogDefault},
    {"global-shortcut", kGlobalShortcut, {}},
    {"log", kLog, kLog},
    {"opener", kOpener, kOpenerDefault},
    {"os", kOs, kOsDefault},
    {"process", kProcess, kProcess},
    {"updater", kUpdater, kUpdaterDefault},
    {"window-state", kWindowState, kWindowState},
};

// For example, open_url gives the identifier allow-open-url, while commands_allowed holds the name
// open_url with its underscore.
Permission allow_permission(std::string_view command) {
  Permission p;
  p.identifier = permission_identifier("allow-", command);
  p.commands_allowed.emplace_back(command);
  return p;
}

// Mirrors allow_permission, filling commands_denied instead. For example, set_title gives
// deny-set-title.
Permission deny_permission(std::string_view command) {
  Permission p;
  p.identifier = permission_identifier("deny-", command);
  p.commands_denied.emplace_back(command);
  return p;
}

void insert(PermissionManifest& manifest, Permission permission) {
  // The identifier is copied out first, so the map key never reads from the permission after it
  // has been moved.
  std::string id = permission.identifier;
  // try_emplace leaves an existing entry untouched, so a duplicate identifier keeps the first
  // permission inserted.
  manifest.permissions.try_emplace(std::move(id), std::move(permission));
}

// The dialog's "ask" and "confirm" are both message boxes: their permissions name `message`.
void add_dialog_aliases(PermissionManifest& manifest) {
  // The identifiers are built by plain concatenation. The aliases contain no underscores, so
  // permission_identifier would give the same text.
  for (std::string_view alias : {"ask", "confirm"}) {
    Permission allow;
    allow.identifier = std::string("allow-") + std::string(alias);
    allow.commands_allowed = {"message"};
    insert(manifest, std::move(allow));
    Permission deny;
    deny.identifier = std::string("deny-") + std::string(alias);
    deny.commands_denied = {"message"};
    insert(manifest, std::move(deny));
  }
}

// The opener's own default URL scope, which the program does not grant: it also admits http and tel.
void add_opener_default_urls(PermissionManifest& manifest) {
  Permission p;
  p.identifier = "allow-default-urls";
  // Four scope entries, each a JSON object with one "url" key. commands_allowed stays
  // default-constructed, so this permission carries only scope.
  p.scope_allowed = std::vector<nlohmann::json>{
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  insert(manifest, std::move(p));
}

PermissionManifest build_facility(const FacilityData& data) {
  PermissionManifest manifest;
  // Command permissions are inserted before the extras. If an extra ever shared an identifier with
  // one of them, insert would keep the command's permission.
  for (std::string_view command : data.commands) {
    insert(manifest, allow_permission(command));
    insert(manifest, deny_permission(command));
  }
  if (data.name == "dialog") add_dialog_aliases(manifest);
  if (data.name == "opener") add_opener_default_urls(manifest);

  PermissionSet set;
  set.identifier = "default";
  for (std::string_view member : data.default_members) {
    // A member counts as a command name only if it has neither '-' nor ':'. For example,
    // is_enabled becomes allow-is-enabled, while allow-save and core:app:default are kept as
    // written. Members are not checked against the manifest's permissions.
    const bool command_name =
        member.find('-') == std::string_view::npos && member.find(':') == std::string_view::npos;
    set.permissions.push_back(command_name ? permission_identifier("allow-", member) : std::string(member));
  }
  manifest.default_set = std::move(set);
  return manifest;
}

}  // namespace

// Underscores are replaced only in the command part; the prefix is copied unchanged. For example,
// ("deny-", "set_as_app_menu") gives deny-set-as-app-menu.
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id;
  id.reserve(prefix.size() + command.size());
  id.append(prefix);
  id.append(command);
  // The cast turns the prefix length into an iterator offset so the replacement starts just past
  // the prefix.
  std::replace(id.begin() + static_cast<std::ptrdiff_t>(prefix.size()), id.end(), '_', '-');
  return id;
}

// Each entry of kCommands gets an allow- and a deny- permission. default_set is left as
// default-constructed, and no aliases or scopes are added.
PermissionManifest build_app_manifest() {
  PermissionManifest manifest;
  for (const auto& command : kCommands) {
    insert(manifest, allow_permission(command.name));
    insert(manifest, deny_permission(command.name));
  }
  return manifest;
}

// The transparent comparator lets callers look up a facility by string_view without building a
// string.
std::map<std::string, PermissionManifest, std::less<>> build_facility_manifests() {
  std::map<std::string, PermissionManifest, std::less<>> manifests;
  for (const auto& facility : kFacilities) manifests.emplace(facility.name, build_facility(facility));
  return manifests;
}

}  // namespace quorvel::context
