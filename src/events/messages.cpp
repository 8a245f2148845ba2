#include "src/events/messages.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "runtime/runtime.hpp"
#include "src/auth/tokens.hpp"
#include "src/drive/drive_state.hpp"
#include "src/events/events.hpp"
#include "src/events/events_state.hpp"
#include "src/notify/item.hpp"
#include "src/notify/notify.hpp"
#include "src/notify/notify_state.hpp"
#include "src/notify/toast.hpp"
#include "src/tray/tray.hpp"

namespace quorvel::events {

namespace {

const base::OrderedJson* member(const base::OrderedJson& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const base::OrderedJson& object, std::string_view key) {
  const auto* value = member(object, key);
  return value ? notify::json_value_as_string(*value) : std::nullopt;
}

bool present_and_not_null(const base::OrderedJson* value) {
  return value && !value->is_null();
}

void answer_ping(EventsState& state, const base::OrderedJson& ping) {
  const auto* t = member(ping, "t");
  events_send(state, {{"t", t ? base::Json(*t) : base::Json(nullptr)}, {"type", "pong"}, {"v", 1}});
}

// An update that marks notifications read or acted on, and every archive, takes them off the tray and the
// screen.
void clear_notifications(const framework::App& app, const base::OrderedJson& message, bool archived) {
  const auto* changes = member(message, "changes");
  const bool applies = archived || (changes && (present_and_not_null(member(*changes, "readAt")) ||
                                                present_and_not_null(member(*changes, "actedAt"))));
  if (!applies) return;
  const auto* ids_member = member(message, "ids");
  const std::vector<std::string> ids =
      ids_member ? json_collect_string_array(*ids_member) : std::vector<std::string>();
  {
    auto latest = app.state<notify::NotifyState>().latest.lock();
    std::erase_if(*latest, [&](const notify::LatestEntry& entry) {
      return std::find(ids.begin(), ids.end(), entry.id) != ids.end();
    });
  }
  for (const auto& id : ids) notify::toast_remove(notify::toast_tag(id));
  notify::notify_schedule_unread_refresh(app);
  tray::tray_request_refresh(app);
}

MessageOutcome session_revoked(const framework::App& app, const base::OrderedJson& message) {
  if (text_member(message, "reason") == "SUPERSEDED") return MessageOutcome::end;
  if (!events_is_current_grant(app, text_member(message, "grantId"))) return MessageOutcome::end;
  events_forward_to_web(app, message);
  auth_sign_out_locally(app, kSignOutSessionRevoked);
  return MessageOutcome::end;
}

}  // namespace

MessageOutcome events_handle_message(const framework::App& app, base::OrderedJson message) {
  EventsState& state = app.state<EventsState>();
  const std::optional<std::string> kind = text_member(message, "type");
  if (kind == "ping") {
    answer_ping(state, message);
    return MessageOutcome::proceed;
  }
  if (kind == "hello") {
    state.attempt.exchange(0);
    events_status_reset_attempt(state);
    events_spawn_inbox_catch_up(app);
  } else if (kind == "notification.created") {
    if (const auto* item = member(message, "item")) notify::notify_on_created(app, *item);
  } else if (kind == "notification.updated" || kind == "notification.archived") {
    clear_notifications(app, message, kind == "notification.archived");
  } else if (kind == "unread.count") {
    notify::notify_schedule_unread_refresh(app);
  } else if (kind == "drive.changed") {
    if (auto* drive = app.try_state<drive::DriveStateHolder>()) drive->platform->refresh();
    return MessageOutcome::proceed;
  } else if (kind == "session.revoked") {
    return session_revoked(app, message);
  }
  events_forward_to_web(app, std::move(message));
  return MessageOutcome::proceed;
}

void events_forward_to_web(const framework::App& app, base::OrderedJson message) {
  if (app.is_main_thread()) {
    (void)app.emit(std::string(kNotificationEvent), message);
    return;
  }
  // The stream's task reads on while the main thread delivers: waiting for it would add a thread's wake-up
  // to every message, and a failure is dropped either way. The main thread keeps the order of the hand-overs.
  // The page's text is written here and the message freed by the thread that made it: the main thread's share
  // of a message is the delivery alone, and it frees none of the message's memory (a free of another
  // thread's allocation takes that thread's heap lock, which both threads would then meet on every message).
  (void)app.post([app, text = base::json_dump(message)]() mutable {
    (void)app.emit_payload_text(std::string(kNotificationEvent), std::move(text));
  });
}

void events_spawn_inbox_catch_up(const framework::App& app) {
  events_runtime(app).spawn(notify::notify_inbox_catch_up_task(app));
}

std::vector<std::string> json_collect_string_array(const base::OrderedJson& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& element : array) {
    if (auto text = notify::json_value_as_string(element)) out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace quorvel::events
