#include "src/notify/toast.hpp"

#include <algorithm>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "base/locked.hpp"
#include "base/log.hpp"
#include "base/url.hpp"
#include "runtime/runtime.hpp"
#include "src/deep_links/deep_links.hpp"
#include "src/notify/actions.hpp"
#include "src/os.hpp"

namespace quorvel::notify {

namespace {

constexpr std::string_view kLog = "quorvel_desktop_lib::notify::windows";
constexpr std::size_t kToastMapLimit = 100;

// The activation handler of one shown toast. It holds the application weakly: a toast may outlive the
// application in the notification center, and must not keep it alive.
struct ToastHandler {
  std::weak_ptr<framework::detail::AppCore> app;

  void operator()(const platform::ToastActivatedArgs& args) const {
    auto core = app.lock();
    if (!core) return;
    toast_on_activated(framework::App(std::move(core)), args.arguments, args.user_input);
  }
};

// Every toast shown in this process, by tag, until it is removed or the map is emptied.
base::Locked<std::map<std::string, std::shared_ptr<const ToastHandler>, std::less<>>>& toast_map() {
  static base::Locked<std::map<std::string, std::shared_ptr<const ToastHandler>, std::less<>>> map{
      "toast map lock"};
  return map;
}

// The length of a character XML 1.0 cannot hold at the start of `text`, or 0.
std::size_t forbidden_xml_char(std::string_view text) {
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return 1;
  // U+FFFE and U+FFFF.
  if (byte == 0xEF && text.size() >= 3 && static_cast<unsigned char>(text[1]) == 0xBF &&
      (static_cast<unsigned char>(text[2]) == 0xBE || static_cast<unsigned char>(text[2]) == 0xBF))
    return 3;
  return 0;
}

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
  // Characters that need nothing are copied a run at a time.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t skip = forbidden_xml_char(text.substr(i));
    std::string_view entity;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      default:
        break;
    }
    if (skip == 0 && entity.empty()) continue;
    out.append(text.substr(run, i - run));
    if (skip != 0) {
      i += skip - 1;
    } else {
      out.append(entity);
    }
    run = i + 1;
  }
  out.append(text.substr(run));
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
  auto notifier = os().toasts.notifier(kToastAppId);
  if (!notifier) {
    log::warn(kLog, "couldn't show a toast: {}", notifier.error().message);
    return;
  }
  platform::ToastRequest request;
  request.xml = toast_xml(toast);
  request.tag = toast.tag;
  request.group = std::string(kToastGroup);
  auto handler = std::make_shared<const ToastHandler>(ToastHandler{app.core()});
  request.on_activated = [handler](const platform::ToastActivatedArgs& args) { (*handler)(args); };
  if (auto shown = (*notifier)->show(std::move(request)); !shown) {
    log::warn(kLog, "couldn't show a toast: {}", shown.error().message);
    return;
  }
  std::shared_ptr<const ToastHandler> replaced;
  {
    auto map = toast_map().lock();
    if (map->size() > kToastMapLimit) map->clear();
    auto [it, inserted] = map->try_emplace(toast.tag, handler);
    if (!inserted) replaced = std::exchange(it->second, handler);
  }
}

void toast_remove(std::string_view tag) {
  std::shared_ptr<const ToastHandler> removed;
  {
    auto map = toast_map().lock();
    if (auto it = map->find(tag); it != map->end()) {
      removed = std::move(it->second);
      map->erase(it);
    }
  }
  (void)os().toasts.remove(tag, kToastGroup, kToastAppId);
}

std::size_t toast_map_size() {
  return toast_map().lock()->size();
}

std::optional<ToastActivation> toast_activation_parse(std::string_view arguments,
                                                      const std::map<std::string, std::string>& user_input) {
  if (arguments.empty() || arguments.starts_with("quorvel://")) return std::nullopt;
  ToastActivation activation;
  for (auto& [key, value] : base::form_pairs(arguments)) {
    if (key == "n") activation.notification_id = std::move(value);
    if (key == "a") activation.action_id = std::move(value);
  }
  if (auto reply = user_input.find("reply"); reply != user_input.end()) activation.reply_text = reply->second;
  return activation;
}

void toast_on_activated(const framework::App& app, std::string_view arguments,
                        const std::map<std::string, std::string>& user_input) {
  if (auto activation = toast_activation_parse(arguments, user_input))
    notify_spawn_action(app, std::move(*activation));
}

std::function<void(const std::string& link)> toast_launch_as_second_launch(const framework::App& app) {
  return [weak = std::weak_ptr(app.core())](const std::string& link) {
    auto core = weak.lock();
    if (!core) return;
    framework::App running(std::move(core));
    running.post([running, link] {
      const auto& args = running.args();
      const std::string program = args.empty() ? std::string() : args.front();
      deep_links::single_instance_callback(running, {program, link}, {});
    });
  };
}

void notify_spawn_action(const framework::App& app, ToastActivation activation) {
  app.runtime().spawn(notify_action_task(app, std::move(activation)));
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
