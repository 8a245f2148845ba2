/*
 * Handles a click on a notification toast. notify_action_task sorts by action id: a click with no
 * action, "open" and "summary" go to notification_tap; call answer and call decline are sent to
 * the main window as the call-action event; any other action that has a notification id goes to
 * service_action. service_action posts the action to the service, removes the toast on success,
 * shows a success or failure toast and schedules an unread refresh. notification_tap marks the
 * notification read, looks its deep link up in NotifyState.links and emits the tap event.
 */
#include "src/notify/actions.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/url.hpp"
#include "src/auth/api_request.hpp"
#include "src/deep_links/route.hpp"
#include "src/notify/notify_state.hpp"
#include "src/notify/unread.hpp"
#include "src/windows/main_window.hpp"

namespace quorvel::notify {

namespace {

constexpr std::string_view kLog = "quorvel_desktop_lib::notify";
constexpr std::string_view kAlreadyHandled = "Someone already handled this.";

// True when `text` holds nothing but white space (Unicode's White_Space property), or nothing.
bool blank(std::string_view text) {
  // Each code point is decoded with U8_NEXT. An ill-formed sequence yields c < 0 and counts as not
  // blank; empty text is blank.
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

std::string action_path(std::string_view notification_id, std::string_view action_id) {
  // Both ids are percent-encoded, so each stays a single path segment.
  return fmt::format("/notifications/{}/actions/{}", base::percent_encode(notification_id),
                     base::percent_encode(action_id));
}

nlohmann::json action_body(const ToastActivation& activation) {
  nlohmann::json body{{"origin", "DESKTOP"}};
  // A reply that is absent, or only white space, sends no replyText.
  if (activation.reply_text && !blank(*activation.reply_text)) body["replyText"] = *activation.reply_text;
  // Snooze is always 60 minutes, which matches the title "Snoozed for 1 hour".
  if (activation.action_id == "snooze") body["snoozeMinutes"] = 60;
  return body;
}

nlohmann::json call_action_payload(std::string_view action, const std::optional<std::string>& id) {
  // A missing id is sent as JSON null, not left out.
  return {{"action", action}, {"id", id ? nlohmann::json(*id) : nlohmann::json(nullptr)}};
}

std::optional<std::string> string_member(const nlohmann::json& body, std::string_view key) {
  // A body that is not an object, or a member that is missing or not a string, gives none.
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Carries the action out at the service and tells the user how it went.
boost::asio::awaitable<void> service_action(framework::App app, const std::string& notification_id,
                                            const ToastActivation& activation) {
  // The action id is never empty here: notify_action_task reaches service_action only after its
  // !action branch.
  const std::string& action_id = *activation.action_id;
  auto reply =
      co_await auth_api_request(app, action_path(notification_id, action_id), action_body(activation));
  const std::string failure = notify_action_failure_title(action_id);
  // A transport error, a status outside 200–299 and an unknown result (below) each log a warning
  // and show the failure toast with the notification id.
  if (!reply) {
    log::warn(kLog, "notification action {} failed: {}", action_id, reply.error().message);
    notify_simple_toast(app, failure, std::nullopt, notification_id);
  } else if (reply->status < 200 || reply->status > 299) {
    log::warn(kLog, "notification action {} failed with status {}", action_id, reply->status);
    notify_simple_toast(app, failure, std::nullopt, notification_id);
  } else {
    // On success the original toast is removed before any confirmation is shown.
    toast_remove(toast_tag(notification_id));
    // A reply without a string "result" is treated as "OK".
    const std::string result = string_member(reply->body, "result").value_or("OK");
    if (result == "ALREADY_HANDLED") {
      // The service's own message is used when it sends one; otherwise the default text is shown.
      notify_simple_toast(app, string_member(reply->body, "message").value_or(std::string(kAlreadyHandled)),
                          std::nullopt, notification_id);
    } else if (result == "OK") {
      notify_simple_toast(app, notify_action_success_title(action_id), std::nullopt, std::nullopt);
    } else {
      log::warn(kLog, "notification action {} failed: {}", action_id, result);
      notify_simple_toast(app, failure, std::nullopt, notification_id);
    }
  }
  // The unread refresh is scheduled after every outcome, failures included.
  notify_schedule_unread_refresh(app);
}

}  // namespace

std::string notify_action_success_title(std::string_view action_id) {
  if (action_id == "approve") return "Approved";
  if (action_id == "reject") return "Rejected";
  if (action_id == "snooze") return "Snoozed for 1 hour";
  if (action_id == "reply") return "Reply sent";
  return "Done";
}

std::string notify_action_failure_title(std::string_view action_id) {
  // Ids not listed fall back to "do that"; for example, "reject" gives "Couldn't reject — open
  // Quorvel to try again".
  std::string_view verb = "do that";
  if (action_id == "approve") verb = "approve";
  if (action_id == "reject") verb = "reject";
  if (action_id == "snooze") verb = "snooze";
  if (action_id == "reply") verb = "send your reply";
  return fmt::format("Couldn't {} \u2014 open Quorvel to try again", verb);
}

boost::asio::awaitable<void> notify_action_task(framework::App app, ToastActivation activation) {
  const auto& action = activation.action_id;
  // A click on the toast body, which carries no action id, is handled the same as "open".
  if (!action || *action == "open") {
    co_await notification_tap(app, activation.notification_id);
  } else if (*action == "summary") {
    co_await notification_tap(app, std::nullopt);
  } else if (*action == "call-answer") {
    windows::window_show_main(app);
    windows::emit_to_main_or_queue(app, std::string(kCallActionEvent),
                                   call_action_payload("answer", activation.notification_id));
  } else if (*action == "call-decline") {
    // Unlike answer, decline does not bring the main window forward.
    windows::emit_to_main_or_queue(app, std::string(kCallActionEvent),
                                   call_action_payload("decline", activation.notification_id));
  } else if (activation.notification_id) {
    co_await service_action(app, *activation.notification_id, activation);
  }
}

boost::asio::awaitable<void> notification_tap(framework::App app, std::optional<std::string> id) {
  windows::window_show_main(app);
  // Without an id the route stays the fallback route, and nothing is marked read.
  std::string route(deep_links::kFallbackRoute);
  if (id) {
    std::optional<std::string> link;
    {
      // The link is copied out inside an inner scope, so the lock is released before the co_await
      // below.
      auto links = app.state<NotifyState>().links.lock();
      if (auto it = links->find(*id); it != links->end()) link = it->second;
    }
    std::string path = "/notifications/read";
    nlohmann::json body{{"ids", nlohmann::json::array({*id})}};
    (void)co_await auth_api_request(app, std::move(path), std::move(body));
    notify_schedule_unread_refresh(app);
    // The stored link, or "/inbox/<id>" when there is none, goes through route_is_allowed, and its
    // answer is the route that is emitted.
    route = deep_links::route_is_allowed(link.value_or("/inbox/" + *id));
  }
  const nlohmann::json payload{{"id", id ? nlohmann::json(*id) : nlohmann::json(nullptr)},
                               {"deepLink", route}};
  windows::emit_to_main_or_queue(app, std::string(kNotificationTapEvent), payload);
}

}  // namespace quorvel::notify
