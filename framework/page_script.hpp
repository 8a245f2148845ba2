#pragma once

// The emulated page played by a whole process: when QUORVEL_EMULATED_PAGE names a JSON file of steps, the
// application (on the emulated desktop) performs them on a thread of their own once its setup step is done,
// so the program's life can be shown end to end without a browser. The file holds a list of steps (or an
// object whose "steps" is that list); each step acts in the page of one window ("window", default "main"),
// waiting up to 10 s for that page to load:
//   {"call": "platform_os", "args": {...}}         calls a command and logs its answer
//   {"wait_event": "quorvel://signed-in", "timeout_ms": 5000}   listens and waits for the event, logs it
//   {"wait_ms": 500}                                waits a while
// and two that act as the user outside the pages:
//   {"tray": "quorvel", "choose": "tray.quit"}      opens the tray icon's menu (a right click) and chooses
//                                                   the item
//   {"tray": "quorvel", "tooltip": "...", "timeout_ms": 5000}   waits until the icon's tooltip reads so
//   {"user": "<kind>", ...}                         one of the user steps the program registered
//                                                   (page_steps.hpp), such as clicking a toast's button
// Log lines use the target "quorvel_framework::page"; values under keys that name tokens, codes, secrets or
// passwords are shown as "[hidden]".

#include <filesystem>
#include <string>

#include "framework/app.hpp"
#include "framework/error.hpp"
#include "framework/page_steps.hpp"
#include "platform/emulated/menu_tray.hpp"
#include "platform/emulated/webview.hpp"

namespace quorvel::framework {

inline constexpr std::string_view kEmulatedPageVariable = "QUORVEL_EMULATED_PAGE";

// What the steps act on: the desktop's pages, its tray icons (none: tray steps are skipped with a warning)
// and the user steps.
struct PagePlayground {
  platform::emulated::EmulatedDesktop& desktop;
  platform::emulated::EmulatedMenus* menus = nullptr;
  const PageUserSteps* user = nullptr;
};

// Reads the steps; fails on a file that cannot be read or a step of no known kind (a user step of a kind not
// in `user` included).
Result<Json> read_page_script(const std::filesystem::path& file, const PageUserSteps& user = {});
// Performs the steps; returns when done or when `stop` is set. Any thread but the main thread.
void play_page_script(const Json& steps, const PagePlayground& playground, const std::stop_token& stop);
// A copy of `value` with secret-looking fields replaced by "[hidden]".
Json redact(const Json& value);

}  // namespace quorvel::framework
