#pragma once

// The entry points of the notification path that the event stream calls: a new notification, a request for
// a fresh unread count, and the inbox catch-up after the service greets a connection.

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "framework/app.hpp"

namespace quorvel::notify {

// A "notification.created" message's "item", of any JSON type, before the message goes to the web UI. Runs
// on the stream's connection task.
void notify_on_created(const framework::App& app, base::OrderedJson item);
// One unread-count refresh soon after the first of any number of requests. Any thread; never waits.
void notify_schedule_unread_refresh(const framework::App& app);
// Catches up with the inbox after the service greeted a connection; started as a task nobody waits for.
boost::asio::awaitable<void> notify_inbox_catch_up_task(framework::App app);

}  // namespace quorvel::notify
