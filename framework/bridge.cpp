// The command bridge: replies, payloads, the access check and the routing of each call.

#include "framework/bridge.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "framework/detail/app_core.hpp"

namespace quorvel::framework {

// Shared by every copy of a Reply: the key names the call in the fallback text, the sink delivers
// the answer, and the atomic flag lets only one answer through even when copies answer from
// different threads.
struct Reply::State {
  std::string key;
  Sink sink;
  std::atomic<bool> answered{false};

  bool answer(bool ok, const Json& value) { return answer_text(ok, value.dump()); }
  bool answer_text(bool ok, std::string json) {
    // exchange returns the previous flag, so of two racing answers exactly one sees false and
    // reaches the sink; the other returns false and sends nothing.
    if (answered.exchange(true)) return false;
    sink(ok, std::move(json));
    return true;
  }
  // Runs when the last Reply sharing this state is destroyed, so the fallback fires only once no
  // copy is left that could still answer; for key "greet" the page gets "command greet ended
  // without an answer".
  ~State() {
    // Every call gets its answer, even one whose handler lost it.
    if (!answered.load()) answer(false, Json(fmt::format("command {} ended without an answer", key)));
  }
};

Reply::Reply(std::string key, Sink sink) : state_(std::make_shared<State>()) {
  state_->key = std::move(key);
  state_->sink = std::move(sink);
}

bool Reply::resolve(const Json& value) const {
  return state_->answer(true, value);
}

bool Reply::reject(const Json& error) const {
  return state_->answer(false, error);
}

bool Reply::resolve_text(std::string json) const {
  return state_->answer_text(true, std::move(json));
}

bool Reply::reject_text(std::string json) const {
  return state_->answer_text(false, std::move(json));
}

bool Reply::answered() const {
  return state_->answered.load();
}

// Both names are lowered for every comparison, so "content-type" finds "Content-Type"; the first
// match in the headers' iteration order wins.
std::optional<std::string> Payload::header(std::string_view name) const {
  auto lower = [](std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
  };
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

// The label is checked against the application first, so a window closed after the call was sent
// gives the error text rather than a handle to nothing.
std::expected<Window, std::string> Invocation::window() const {
  if (!app.window(window_label))
    return std::unexpected(std::string("current webview is not a WebviewWindow"));
  return Window(app.core(), window_label);
}

std::string command_not_found(std::string_view key) {
  return fmt::format("Command {} not found", key);
}

namespace detail {

// The call is posted to the loop so handlers run on the main thread in arrival order. The core is
// held weakly, so a queued call does not keep the application alive. The sink sits in a shared_ptr
// so the task and the fallback below can both reach it.
void AppCore::bridge_message(const std::string& label, platform::BridgeMessage message,
                             platform::BridgeReplySink sink) {
  auto weak_core = weak();
  auto shared_sink = std::make_shared<platform::BridgeReplySink>(std::move(sink));
  const bool queued = loop.post([weak_core, label, message = std::move(message), shared_sink]() mutable {
    if (auto core = weak_core.lock()) core->dispatch_call(label, std::move(message), *shared_sink);
  });
  if (!queued) (*shared_sink)(false, "\"the application has ended\"");
}

void AppCore::dispatch_call(const std::string& label, platform::BridgeMessage message,
                            const platform::BridgeReplySink& sink) {
  // Made before any check, so each early return below still answers through it, and an unanswered
  // call gets the destructor's fallback.
  Reply reply(message.key, sink);
  Payload payload;
  payload.is_json = message.is_json;
  payload.headers = std::move(message.headers);
  if (message.is_json) {
    // An empty body reads as an empty object. The parse runs without exceptions and yields a
    // discarded value on bad text, which is rejected before the access check.
    payload.text = message.body.empty() ? "{}" : message.body;
    payload.json = Json::parse(payload.text, nullptr, false);
    if (payload.json.is_discarded()) {
      reply.reject(Json(fmt::format("command {} sent a payload that is not JSON", message.key)));
      return;
    }
  } else {
    payload.bytes = std::move(message.body);
  }

  // The label serves as both window and web view label; the call counts as local only when its
  // origin equals kAppOrigin.
  AccessRequest request{message.key, label, label, message.origin, message.origin == kAppOrigin};
  AccessGrant grant;
  // Without an access check every call goes ahead with an empty grant.
  if (access_check) {
    auto decision = access_check(request);
    if (!decision) {
      reply.reject(Json(decision.error()));
      return;
    }
    grant = std::move(*decision);
  }

  Invocation call{message.key, std::move(payload), label, message.origin, std::move(grant), reply, app()};
  // Copied because the call may be moved into the command handler below.
  const std::string key = call.key;
  bool handled = false;
  // For "plugin:window|set_title" the facility is "window" (taken after the seven characters of
  // "plugin:") and the command "set_title". Built-in commands are tried first, then facilities in
  // registration order until one takes the call. A plugin key without '|' reaches no handler.
  if (key.starts_with("plugin:")) {
    const auto bar = key.find('|');
    if (bar != std::string::npos) {
      const std::string facility = key.substr(7, bar - 7);
      const std::string command = key.substr(bar + 1);
      handled = builtin_command(facility, command, call);
      for (auto it = facilities.begin(); !handled && it != facilities.end(); ++it) {
        if ((*it)->name() == facility) handled = (*it)->invoke(command, call);
      }
    }
  } else if (command_handler) {
    handled = command_handler(std::move(call));
  }
  if (!handled) reply.reject(Json(command_not_found(key)));
}

}  // namespace detail
}  // namespace quorvel::framework
