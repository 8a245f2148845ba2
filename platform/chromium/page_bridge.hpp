#pragma once

// What the web view puts on every page before its own scripts run: the page's half of the command bridge.

#include <string>
#include <string_view>

#include "platform/webview.hpp"

namespace quorvel::platform::chromium {

// The binding the page posts its calls through: one JSON text {"id", "cmd", "args"}, or {"navigate": url}
// for a navigation of the top document that the host is to decide on.
inline constexpr std::string_view kBindingName = "__quorvel_post";

// The page's bridge (globalThis.__QUORVEL__ with invoke, listen and windowLabel, and __QUORVEL_INVOKE__) for
// the window with this label.
std::string page_bridge_script(const std::string& window_label);

// The one expression the host runs in a page: hands `message_json` to the bridge as a string, which the page
// parses; nothing of the message is ever run as script.
std::string page_receive_expression(const std::string& message_json);

// Guards the page against what the browser would do for a key, a right click or a pinch when the web view's
// settings switched that off. Run before the page's own scripts, so its listeners come first.
std::string page_settings_script(const WebViewSettings& settings);

// A script meant for the top document only: the browser runs it in the frames of the same process too, so
// it looks first.
std::string page_main_frame_only(const std::string& source);

}  // namespace quorvel::platform::chromium
