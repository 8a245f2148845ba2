#pragma once

// Deep links of the "quorvel" scheme and second launches. One router takes a link text and either starts the
// notification tap, hands a sign-in callback to the sign-in that waits for it, or brings the main window
// forward and sends the web UI "quorvel://deep-link" with a route that passed the route check.

#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/types.hpp"
#include "src/deep_links/link.hpp"

namespace quorvel::deep_links {

// Routes one link. Main thread; never fails.
void deep_link_handle(const framework::App& app, const std::string& link);

// The deep-link facility's "deep-link://new-url": a JSON list of link texts, each routed in order; a payload
// that is not a list of URLs is dropped whole. Only the facility's own announcement counts: the same name
// sent by a web page is ignored. Main thread.
void on_deep_link_new_url(const framework::App& app, const framework::Event& event);

// A second launch handed over its command line (the program first); the working folder is not used. Main
// thread.
void single_instance_callback(const framework::App& app, std::vector<std::string> args, std::string cwd);

// Starts the notification tap for `id` (none: the inbox) on the runtime without waiting for it. Any thread.
void spawn_notification_tap(const framework::App& app, std::optional<std::string> id);

}  // namespace quorvel::deep_links
