#pragma once

// What the web view puts on every page before its own scripts run: the page's half of the command bridge.

#include <string>
#include <string_view>

namespace quorvel::platform::chromium {

// The binding the page posts its calls through: one JSON text {"id", "cmd", "args"}.
inline constexpr std::string_view kBindingName = "__quorvel_post";

// The page's bridge (globalThis.__QUORVEL__ with invoke, listen and windowLabel, and __QUORVEL_INVOKE__) for
// the window with this label.
std::string page_bridge_script(const std::string& window_label);

// The one expression the host runs in a page: hands `message_json` to the bridge as a string, which the page
// parses; nothing of the message is ever run as script.
std::string page_receive_expression(const std::string& message_json);

}  // namespace quorvel::platform::chromium
