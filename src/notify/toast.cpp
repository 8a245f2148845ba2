#include "src/notify/toast.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/log.hpp"
#include "base/url.hpp"
#include "src/os.hpp"

namespace quorvel::notify {

namespace {

constexpr std::string_view kLog = "quorvel_desktop_lib::notify::windows";

// The launch link of a body click: the notification itself, or the inbox for a summary or a toast of none.
std::string launch_link(const ToastSpec& toast) {
  const bool summary = std::any_of(toast.actions.begin(), toast.actions.end(),
                                   [](const ToastAction& action) { return action.id == "summary"; });
  if (toast.notification_id && !summary) return "quorvel://notification/" + *toast.notification_id;
  return "quorvel://open?path=%2Finbox";
}

std::string action_arguments(const ToastAction& action, const ToastSpec& toast) {
  std::vector<base::QueryPair> pairs{{"a", action.id}};
  if (toast.notification_id) pairs.emplace_back("n", *toast.notification_id);
  return base::form_join(pairs);
}

}  // namespace

std::string toast_tag(std::string_view text) {
  const auto digest = base::sha256(text);
  return base::hex_lower_prefix(digest, 8);
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool toast_action_is_button(const ToastAction& action) {
  return action.id != "open" && action.id != "summary";
}

std::string toast_xml(const ToastSpec& toast) {
  std::string xml =
      fmt::format(R"(<toast launch="{}" activationType="protocol")", xml_escape(launch_link(toast)));
  if (toast.is_call) xml += R"( scenario="incomingCall")";
  xml += R"(><visual><binding template="ToastGeneric">)";
  xml += fmt::format("<text>{}</text>", xml_escape(toast.title));
  if (toast.body) xml += fmt::format("<text>{}</text>", xml_escape(*toast.body));
  xml += "</binding></visual>";

  std::vector<const ToastAction*> buttons;
  for (const auto& action : toast.actions) {
    if (toast_action_is_button(action)) buttons.push_back(&action);
  }
  if (!buttons.empty()) {
    xml += "<actions>";
    if (std::any_of(buttons.begin(), buttons.end(),
                    [](const ToastAction* a) { return a->kind == ToastActionKind::reply; })) {
      xml += R"(<input id="reply" type="text" placeHolderContent="Type a reply"/>)";
    }
    for (const ToastAction* action : buttons) {
      xml += fmt::format(R"(<action content="{}" arguments="{}" activationType="foreground")",
                         xml_escape(action->label), xml_escape(action_arguments(*action, toast)));
      if (action->kind == ToastActionKind::reply) xml += R"( hint-inputId="reply")";
      if (action->destructive) xml += R"( hint-buttonStyle="Critical")";
      xml += "/>";
    }
    xml += "</actions>";
  }

  switch (toast.audio) {
    case ToastAudio::silent:
      xml += R"(<audio silent="true"/>)";
      break;
    case ToastAudio::standard:
      xml += R"(<audio src="ms-winsoundevent:Notification.Default"/>)";
      break;
    case ToastAudio::call:
      xml += R"(<audio src="ms-winsoundevent:Notification.Looping.Call" loop="true"/>)";
      break;
  }
  xml += "</toast>";
  return xml;
}

void toast_show(const framework::App& app, const ToastSpec& toast) {
  (void)app;
  auto notifier = os().toasts.notifier(kToastAppId);
  if (!notifier) {
    log::warn(kLog, "couldn't show a toast: {}", notifier.error().message);
    return;
  }
  platform::ToastRequest request;
  request.xml = toast_xml(toast);
  request.tag = toast.tag;
  request.group = std::string(kToastGroup);
  if (auto shown = (*notifier)->show(std::move(request)); !shown) {
    log::warn(kLog, "couldn't show a toast: {}", shown.error().message);
  }
}

void notify_simple_toast(const framework::App& app, std::string title, std::optional<std::string> body,
                         std::optional<std::string> notification_id) {
  ToastSpec toast;
  toast.tag = toast_tag(fmt::format("simple:{}:{}", title, base::now_ms()));
  toast.title = std::move(title);
  toast.body = std::move(body);
  toast.notification_id = std::move(notification_id);
  toast.audio = ToastAudio::silent;
  toast_show(app, toast);
}

}  // namespace quorvel::notify
