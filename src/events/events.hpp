#pragma once

// The event stream's supervisor and connection. One supervisor task lives for the whole process once
// started: it connects while notifications are on and a user is signed in, waits out a randomised back-off
// after each ended connection, and otherwise waits for the sign-in to change. Each connection has a writer
// task for the outbound queue.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "framework/app.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "src/events/ws_client.hpp"

namespace quorvel::events {

inline constexpr std::string_view kEventsLog = "quorvel_desktop_lib::events";
// The longest the connection waits for a message of any kind.
inline constexpr base::seconds kSilenceLimit{75};
// A Close with this code signs the user out when it is for the stored grant.
inline constexpr uint16_t kCloseSessionRevoked = 4401;

// The runtime of the calling task, else the application's. A task spawns through this: while the application
// shuts down, its handle no longer gives the runtime that still runs the task.
runtime::Runtime& events_runtime(const framework::App& app);

// Spawns the supervisor on the first call; later calls do nothing. Any thread.
void events_start(const framework::App& app);

// The grantId of the stored session; none without a session or a grant id. Any thread.
std::optional<std::string> events_current_grant_id(const framework::App& app);
// True when `grant` or the stored grant id is missing; otherwise whether the two are equal byte for byte.
bool events_is_current_grant(const framework::App& app, const std::optional<std::string>& grant);

// The back-off base after the n-th counted end: min(2^min(n, 6), 60) × 500 ms.
base::milliseconds events_backoff_base(uint32_t n);
// "{base}/ws/user/events?oauth_token={}&presence={}" with the token percent-encoded byte by byte.
std::string events_url(std::string_view base_url, std::string_view token, bool foreground);

// Never ends while the application lives.
boost::asio::awaitable<void> events_supervisor_task(framework::App app);
// One connection from token to close: success (ended by the reconnect signal or a message's rule), or the
// failure text the supervisor logs.
boost::asio::awaitable<std::expected<void, std::string>> events_run_connection(framework::App app);
// Sends each queued text in order; once the queue closes or a send fails, sends a Close and ends.
boost::asio::awaitable<void> events_writer_task(WsSender sender, runtime::Receiver<std::string> queue);

}  // namespace quorvel::events
