#pragma once

// The web UI's request to enable notifications. Without a push service on the desktop, notifications come
// over the event stream: the command records the user's consent, makes sure the stream runs, and answers
// that notifications reach the web UI over the socket.

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "framework/app.hpp"

namespace quorvel::events {

// {"provider":"SOCKET","token":"","environment":"PRODUCTION","bundleId":<the application identifier>,
//  "permission":"granted"}.
nlohmann::ordered_json push_registration();

// Sets firstRunDone and notificationsOptedIn and saves the preferences (a failed save is logged and changes
// nothing else), starts the stream's supervisor unless it runs, ends a back-off wait, and answers the
// registration. Never fails. A task of the runtime.
boost::asio::awaitable<nlohmann::ordered_json> notifications_enable(framework::App app);

}  // namespace quorvel::events
