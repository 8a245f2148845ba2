#pragma once

// What each message of the event stream does. Runs on the connection's task, one message at a time in the
// order they arrive; only the inbox catch-up runs as a task of its own.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "framework/app.hpp"

namespace quorvel::events {

inline constexpr std::string_view kNotificationEvent = "quorvel://notification";

enum class MessageOutcome {
  proceed,  // read the next message
  end,      // end the connection with success
};

// Acts on the message's kind (its "type" when that is a string) and, for most kinds, passes the whole
// message on to the web UI (the message is moved there, unread by anything after).
MessageOutcome events_handle_message(const framework::App& app, base::OrderedJson message);
// Emits "quorvel://notification" with the message to every page and in-process listener; a failure is
// dropped. Off the main thread it hands the message to the main thread and returns without waiting for the
// delivery; messages handed over from one thread are delivered in that order.
void events_forward_to_web(const framework::App& app, base::OrderedJson message);
// Starts the inbox catch-up as a task nobody waits for.
void events_spawn_inbox_catch_up(const framework::App& app);
// The text elements of a JSON array, in order; other elements (and anything but an array) give nothing.
std::vector<std::string> json_collect_string_array(const base::OrderedJson& array);

}  // namespace quorvel::events
