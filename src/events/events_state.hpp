#pragma once

// What the program knows of its live event stream: the status the web UI can ask for, the wake-up signals of
// the supervisor and of the running connection, the outbound queue while a connection is open, and the
// presence last reported.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/locked.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"

namespace quorvel::events {

struct EventsStatus {
  bool connected = false;
  std::optional<int64_t> last_event_at;
  uint32_t reconnect_attempt = 0;
};

nlohmann::ordered_json events_status_to_json(const EventsStatus& status);

struct EventsState {
  base::Locked<EventsStatus> status{"events status lock"};
  runtime::Notify retry;
  runtime::Notify reconnect;
  base::Locked<std::optional<runtime::Sender<std::string>>> outbound{"outbound lock"};
  std::atomic<uint32_t> attempt{0};
  std::atomic<bool> foreground{false};
  std::atomic<bool> started{false};
};

// The `events_status` command's answer.
nlohmann::ordered_json events_status(EventsState& state);
// Sends a message on the open connection; without one the message is dropped.
void events_send(EventsState& state, const nlohmann::json& message);
// Swaps the reported presence and, when it changed, tells the service.
void events_set_presence(EventsState& state, bool foreground);
// Drops the current connection and connects again at once.
void events_reconnect_now(EventsState& state);

}  // namespace quorvel::events
