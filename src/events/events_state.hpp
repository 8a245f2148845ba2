#pragma once

// What the program knows of its live event stream: the status the web UI can ask for, the wake-up signals of
// the supervisor and of the running connection, the outbound queue while a connection is open, and the
// presence last reported.
//
// "events status lock" and "outbound lock" are held only while a field is read or replaced, never across a
// wait and never one inside the other.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/locked.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "src/events/ws_client.hpp"

namespace quorvel::events {

struct EventsStatus {
  bool connected = false;
  // now_ms() of the last message of any kind, kept across connections.
  std::optional<int64_t> last_event_at;
  uint32_t reconnect_attempt = 0;
};

nlohmann::ordered_json events_status_to_json(const EventsStatus& status);

struct EventsState {
  base::Locked<EventsStatus> status{"events status lock"};
  // Ends the supervisor's back-off early.
  runtime::Notify retry;
  // Ends the open connection's read loop.
  runtime::Notify reconnect;
  // The open connection's queue; empty while none is open.
  base::Locked<std::optional<runtime::Sender<std::string>>> outbound{"outbound lock"};
  // Connections ended while signed in since the last reset; picks the back-off.
  std::atomic<uint32_t> attempt{0};
  // The presence last reported: true "foreground", false "background".
  std::atomic<bool> foreground{false};
  // Set by the first events_start: one supervisor per process.
  std::atomic<bool> started{false};
  // How the stream's socket connects; set before events_start.
  WsClientSettings client;
};

// The `events_status` command's answer.
nlohmann::ordered_json events_status(EventsState& state);
// Sends a message on the open connection (compact, keys in ascending order); without one it is dropped.
void events_send(EventsState& state, const nlohmann::json& message);
// {"state": "foreground" or "background", "type": "presence", "v": 1}.
nlohmann::json events_presence_report(bool foreground);
// Swaps the reported presence and, when it changed, tells the service.
void events_set_presence(EventsState& state, bool foreground);
// Installs an opening connection's queue, and reports the presence when it is no longer `reported`, the
// one the connection's URL carried.
void events_open_outbound(EventsState& state, runtime::Sender<std::string> queue, bool reported);
// Drops the current connection and connects again at once: attempt 0, then reconnect, then retry.
void events_reconnect_now(EventsState& state);
// Under "events status lock": reconnectAttempt := 0.
void events_status_reset_attempt(EventsState& state);

}  // namespace quorvel::events
