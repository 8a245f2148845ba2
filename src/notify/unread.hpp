#pragma once

// The unread count of the tray and the taskbar badge, as the service counts it. Many events ask for a fresh
// count; a short delay folds a burst of such requests into one service call.

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "framework/app.hpp"

namespace quorvel::notify {

// Between the first request and the service call.
inline constexpr base::nanoseconds kUnreadRefreshDelay = std::chrono::milliseconds(400);

// One unread-count refresh kUnreadRefreshDelay after the first of any number of requests. Any thread; never
// waits.
void notify_schedule_unread_refresh(const framework::App& app);
// The delayed refresh: waits, clears the pending flag, then fetches the count. A task of the runtime.
boost::asio::awaitable<void> notify_unread_refresh_task(framework::App app);
// One unread-count call; the count of a well-formed reply goes to the badge and the tray. Signed out, a
// failed call and any other reply change nothing. A task of the runtime.
boost::asio::awaitable<void> notify_fetch_unread_count(framework::App app);

}  // namespace quorvel::notify
