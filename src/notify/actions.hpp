#pragma once

// What the user does with a notification outside the web UI: a click on a toast button (approve, reject,
// snooze, reply, answer or decline a call) and a tap (a click on a toast's body or on a recent notification
// in the tray), which opens the notification in the main window and marks it read.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "src/notify/toast.hpp"

namespace quorvel::notify {

inline constexpr std::string_view kNotificationTapEvent = "quorvel://notification-tap";
inline constexpr std::string_view kCallActionEvent = "quorvel://call-action";

// One button click: opens, taps, answers or declines a call, or carries the action out at the service and
// reports the outcome with a plain toast. A task of the runtime; nobody waits for it.
boost::asio::awaitable<void> notify_action_task(framework::App app, ToastActivation activation);

// Shows the main window; with an id, marks the notification read at the service (waiting for it, whatever
// it answers) and asks for a fresh unread count; then sends "quorvel://notification-tap" {id, deepLink} to
// the main window, held until its web UI is ready. The route is the notification's stored link, else its
// inbox route, passed through the route check; "/inbox" without an id. A task of the runtime.
boost::asio::awaitable<void> notification_tap(framework::App app, std::optional<std::string> id);

// The plain toasts of a service action's outcome, by action id.
std::string notify_action_success_title(std::string_view action_id);
std::string notify_action_failure_title(std::string_view action_id);

}  // namespace quorvel::notify
