#pragma once

// The commands whose bodies belong to other modules, as the dispatcher calls them: each reads its arguments
// in order, calls the owning module and answers. Task commands read their arguments inside their task.

#include <boost/asio/awaitable.hpp>

#include "framework/bridge.hpp"
#include "src/commands/outcome.hpp"

namespace quorvel::commands {

// Main thread.
Outcome app_ready(framework::Invocation& call);
Outcome events_status(framework::Invocation& call);
Outcome quickchat_continue(framework::Invocation& call);

// Tasks.
boost::asio::awaitable<Outcome> notifications_enable(framework::Invocation& call);
boost::asio::awaitable<Outcome> window_popout(framework::Invocation& call);
boost::asio::awaitable<Outcome> window_snap_layouts(framework::Invocation& call);
boost::asio::awaitable<Outcome> window_title_double_click(framework::Invocation& call);

}  // namespace quorvel::commands
