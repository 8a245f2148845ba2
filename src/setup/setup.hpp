#pragma once

// The setup step: what the program does once its application is built and the event loop is ready, in one
// fixed order: the process's identity for the taskbar and toasts, the tray icon, the hidden main window, the
// quick-chat shortcut, launch at login, the deep links of this launch, the listeners of the web UI's events,
// the process-wide application handle, the power and network notifications, the clock watch, the background
// work, and the pop-outs of the last run.
//
// Only three failures end the program: the tray menu, the tray icon and the main window. Everything else is
// logged (or ignored) and the step goes on.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/error.hpp"

namespace quorvel::setup {

// The registry key of the application user model id, under HKEY_CURRENT_USER; "{}" is the identifier.
inline constexpr std::string_view kAppUserModelIdKey = "Software\\Classes\\AppUserModelId\\{}";
inline constexpr std::string_view kAppDisplayName = "Quorvel";
// The most pop-outs of the last run opened again.
inline constexpr std::size_t kRestoredPopoutsLimit = 5;

// Runs the step. `connect_src` is the connect-src source list start-up wrote into the content-security
// policy (none when it kept the built-in one); `start_hidden` tells whether "--hidden" was an argument. Main
// thread, once.
framework::Result<void> app_setup(const framework::App& app, std::optional<std::string> connect_src,
                                  bool start_hidden);

// Installs app_setup with these inputs as the builder's setup step, replacing any step installed before.
framework::Builder& app_setup_register(framework::Builder& builder, std::optional<std::string> connect_src,
                                       bool start_hidden);

}  // namespace quorvel::setup
