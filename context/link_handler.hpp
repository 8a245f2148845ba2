#pragma once

// The opener's link handler, injected into every web view before the page's own scripts. It takes a primary
// click that the page left alone, made without Meta or Alt, on a link that opens a new window (target
// "_blank") or with Ctrl or Shift held; for an http, https, mailto or tel link it cancels the click and calls
// the opener's `open_url` command, which passes the access check and the URL scope like any other call.

#include <string>
#include <string_view>

namespace quorvel::context {

// The script, calling the command bridge through `invoke_function`, a JavaScript expression for a function
// (key, arguments) that sends a command call.
std::string opener_link_handler_script(std::string_view invoke_function);

}  // namespace quorvel::context
