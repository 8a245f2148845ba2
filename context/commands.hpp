#pragma once

// The program's own commands: the one list that the dispatcher matches names against, that the permission
// manifest "__app-acl__" is made from, and that says which windows are granted each command. A command added
// here gets its permissions and its grants with it; one missing here cannot be called from any window.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel::context {

// Where the dispatcher runs a command: its body inside the dispatcher on the main thread, a synchronous body
// of another module on the main thread, or a task on the asynchronous runtime answered when it ends.
enum class CommandRun : uint8_t { dispatcher, main_thread, task };

// Windows a command is granted to, as a bit set: the capability "main" (the main window and every pop-out)
// and the capability "quickchat" (the quick-chat window).
enum CommandWindows : uint8_t {
  kNoWindow = 0,
  kMainWindows = 1,
  kQuickChat = 2,
  kAllWindows = kMainWindows | kQuickChat,
};

struct CommandInfo {
  std::string_view name;
  CommandRun runs;
  uint8_t windows;  // CommandWindows bits
};

// Sorted by name, byte-wise.
inline constexpr std::array<CommandInfo, 38> kCommands{{
    {"app_menu_popup", CommandRun::dispatcher, kMainWindows},
    {"app_ready", CommandRun::main_thread, kAllWindows},
    {"auth_cancel_sign_in", CommandRun::dispatcher, kMainWindows},
    {"auth_get_access_token", CommandRun::task, kAllWindows},
    {"auth_sign_in", CommandRun::task, kMainWindows},
    {"auth_sign_out", CommandRun::task, kMainWindows},
    {"auth_switch_company", CommandRun::task, kMainWindows},
    {"badge_set", CommandRun::dispatcher, kMainWindows},
    {"call_ended", CommandRun::main_thread, kMainWindows},
    {"call_incoming", CommandRun::main_thread, kMainWindows},
    {"drive_disable", CommandRun::task, kMainWindows},
    {"drive_enable", CommandRun::task, kMainWindows},
    {"drive_open_folder", CommandRun::main_thread, kMainWindows},
    {"drive_pause", CommandRun::task, kMainWindows},
    {"drive_set_offline", CommandRun::task, kMainWindows},
    {"drive_status", CommandRun::dispatcher, kMainWindows},
    {"events_status", CommandRun::main_thread, kMainWindows},
    {"files_download_url", CommandRun::task, kMainWindows},
    {"files_reveal", CommandRun::main_thread, kMainWindows},
    {"files_save", CommandRun::task, kMainWindows},
    {"menu_invoke", CommandRun::dispatcher, kMainWindows},
    {"notifications_enable", CommandRun::task, kMainWindows},
    {"open_external", CommandRun::main_thread, kMainWindows},
    {"open_system_settings", CommandRun::main_thread, kMainWindows},
    {"platform_os", CommandRun::dispatcher, kAllWindows},
    {"prefs_get", CommandRun::main_thread, kMainWindows},
    {"prefs_set", CommandRun::main_thread, kMainWindows},
    {"quickchat_continue", CommandRun::main_thread, kQuickChat},
    {"quickchat_hide", CommandRun::dispatcher, kQuickChat},
    {"runtime_config", CommandRun::dispatcher, kAllWindows},
    {"secure_delete", CommandRun::dispatcher, kMainWindows},
    {"secure_get", CommandRun::dispatcher, kMainWindows},
    {"secure_set", CommandRun::dispatcher, kMainWindows},
    {"updater_check", CommandRun::task, kMainWindows},
    {"updater_restart", CommandRun::dispatcher, kMainWindows},
    {"window_popout", CommandRun::task, kMainWindows},
    {"window_snap_layouts", CommandRun::task, kMainWindows},
    {"window_title_double_click", CommandRun::task, kMainWindows},
}};

// The command of this exact name (byte for byte, case-sensitive), or null.
constexpr const CommandInfo* find_command(std::string_view name) {
  const auto it = std::lower_bound(kCommands.begin(), kCommands.end(), name,
                                   [](const CommandInfo& c, std::string_view n) { return c.name < n; });
  return it != kCommands.end() && it->name == name ? &*it : nullptr;
}

namespace detail {
constexpr bool commands_well_formed() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (i > 0 && !(kCommands[i - 1].name < kCommands[i].name)) return false;
    // Permission identifiers write "_" as "-", which must stay one to one.
    if (kCommands[i].name.find('-') != std::string_view::npos) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::commands_well_formed(), "command names must be sorted, unique and free of '-'");

}  // namespace quorvel::context
