#pragma once

// The entry points of the notification path that the event stream calls: a new notification, a request for
// a fresh unread count (unread.hpp), and the inbox catch-up after the service greets a connection.

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "framework/app.hpp"
#include "src/notify/unread.hpp"

namespace quorvel::notify {

// A "notification.created" message's "item", of any JSON type, before the message goes to the web UI:
// remembers its link, puts an unread item at the head of the recent list, asks for a fresh unread count,
// and shows its toast when it is new and the rules allow, folding a conversation's burst into one summary.
// Runs on the stream's connection task.
void notify_on_created(const framework::App& app, const base::OrderedJson& item);

// Catches up with the inbox after the service greeted a connection: the muted categories when they are
// old, the unread count, the recent list, and toasts for the few unread notifications that are new and
// recent, with one summary for the rest. Started as a task nobody waits for.
boost::asio::awaitable<void> notify_inbox_catch_up_task(framework::App app);

// A UTC date-time "YYYY-MM-DDTHH:MM:SS[.fff]Z" as milliseconds since 1970; no piece is held to its usual
// range. None when it does not parse, or when its value would leave the signed 64-bit range. Pure.
std::optional<int64_t> notify_parse_created_at(std::string_view text);

}  // namespace quorvel::notify
