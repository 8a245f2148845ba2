#include "src/events/events_state.hpp"

#include "base/json.hpp"

namespace quorvel::events {

nlohmann::ordered_json events_status_to_json(const EventsStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["connected"] = status.connected;
  out["lastEventAt"] = base::json_or_null(status.last_event_at);
  out["reconnectAttempt"] = status.reconnect_attempt;
  return out;
}

nlohmann::ordered_json events_status(EventsState& state) {
  EventsStatus copy = *state.status.lock();
  return events_status_to_json(copy);
}

void events_send(EventsState& state, const nlohmann::json& message) {
  auto outbound = state.outbound.lock();
  if (*outbound) (*outbound)->send(message.dump());
}

nlohmann::json events_presence_report(bool foreground) {
  return {{"state", foreground ? "foreground" : "background"}, {"type", "presence"}, {"v", 1}};
}

void events_set_presence(EventsState& state, bool foreground) {
  // Decided under the lock that installs a connection's queue: a change either comes before the install,
  // and the opening connection reports it, or after, and is reported here; never both.
  auto outbound = state.outbound.lock();
  if (state.foreground.exchange(foreground) == foreground) return;
  if (*outbound) (*outbound)->send(events_presence_report(foreground).dump());
}

void events_open_outbound(EventsState& state, runtime::Sender<std::string> queue, bool reported) {
  auto outbound = state.outbound.lock();
  *outbound = std::move(queue);
  // A change made while the connection opened found no queue; the URL carried the presence before it.
  if (const bool now = state.foreground.load(); now != reported)
    (*outbound)->send(events_presence_report(now).dump());
}

void events_status_reset_attempt(EventsState& state) {
  state.status.lock()->reconnect_attempt = 0;
}

void events_reconnect_now(EventsState& state) {
  state.attempt.store(0);
  state.reconnect.notify();
  state.retry.notify();
}

}  // namespace quorvel::events
