#pragma once

// The program's one window-event handler: the main window's close turned into a hide to the tray (with a
// one-time hint), the clean-up when any window is destroyed, and the presence and activity time that follow
// the focus.

#include "framework/types.hpp"
#include "framework/window.hpp"

namespace quorvel::windows {

// Main thread; installed on the application builder at start-up.
void on_window_event(const framework::Window& window, const framework::WindowEvent& event);

}  // namespace quorvel::windows
