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

void events_set_presence(EventsState& state, bool foreground) {
  if (state.foreground.exchange(foreground) == foreground) return;
  events_send(state, {{"type", "presence"}, {"v", 1}, {"state", foreground ? "foreground" : "background"}});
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
