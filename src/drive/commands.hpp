#pragma once

// The Drive commands of the web UI, apart from drive_status (answered by the dispatcher itself). Each reads
// Drive's state from the application; the platform's blocking work runs on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include "framework/bridge.hpp"
#include "src/commands/outcome.hpp"

namespace quorvel::drive {

// Turns Drive on for the user (unless the administrator turned it off) and answers the status after the
// start.
boost::asio::awaitable<commands::Outcome> drive_enable(framework::Invocation& call);
// Turns Drive off for the user and answers the status after the turn-off.
boost::asio::awaitable<commands::Outcome> drive_disable(framework::Invocation& call);
// {"paused"}: pauses or resumes the running Drive; answers the status (the engine's change follows as an
// event).
boost::asio::awaitable<commands::Outcome> drive_pause(framework::Invocation& call);
// {"path", "keep"}: keeps an item on this computer or frees its space; answers null.
boost::asio::awaitable<commands::Outcome> drive_set_offline(framework::Invocation& call);
// Shows the Drive folder in the file explorer. Main thread.
commands::Outcome drive_open_folder(framework::Invocation& call);

}  // namespace quorvel::drive
