/*
 * Emulates a web view for tests. Host-side methods record settings, init scripts, zoom and
 * handlers. Page-side methods play the page by invoking those handlers as a browser would. The
 * mutable state is guarded by mutex_, but handlers and listener callbacks are copied under the
 * lock and invoked after it is released, so they may call back into the view. Every command call
 * passes through send, which stamps the sending frame's origin and gives the bridge handler a sink
 * that fills a PageReply. Loading a document resets frames, listeners and recorded events. shut
 * drops every handler.
 */
#include "platform/emulated/webview.hpp"

#include <algorithm>
#include <utility>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "base/url.hpp"

namespace quorvel::platform::emulated {

// ---- PageReply

bool PageReply::ready() const {
  std::lock_guard held(mutex_);
  return answers_ > 0;
}

// The predicate guards against spurious wakeups, and it returns true at once when an answer came
// before the wait began.
bool PageReply::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock held(mutex_);
  return changed_.wait_for(held, timeout, [&] { return answers_ > 0; });
}

bool PageReply::ok() const {
  std::lock_guard held(mutex_);
  return ok_;
}

std::string PageReply::json() const {
  std::lock_guard held(mutex_);
  return json_;
}

int PageReply::answers() const {
  std::lock_guard held(mutex_);
  return answers_;
}

void PageReply::deliver(bool ok, std::string json) {
  {
    std::lock_guard held(mutex_);
    // Only the first answer is kept, and later ones are only counted: deliver(true, "1") then
    // deliver(false, "x") leaves ok() true, json() "1" and answers() 2.
    if (answers_++ == 0) {
      ok_ = ok;
      json_ = std::move(json);
    }
  }
  // Waiters are notified after the lock is released.
  changed_.notify_all();
}

// ---- EmulatedWebView

namespace {

// The origin of a frame as the browser computes it: scheme, host and port of web URLs, "null" for the rest
// (about:blank, data:, other schemes and anything that does not parse).
std::string origin_of(const std::string& url) {
  return base::url_origin(url).value_or("null");
}

BridgeMessage bridge_message(std::string key, bool is_json, std::string body, Headers headers) {
  BridgeMessage message;
  message.key = std::move(key);
  message.is_json = is_json;
  message.body = std::move(body);
  message.headers = std::move(headers);
  return message;
}

std::string scheme_of(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  // An unparsable URL yields an empty scheme, which the opener check in click_link never matches.
  return parsed ? std::string(parsed->scheme()) : std::string();
}

}  // namespace

EmulatedWebView::EmulatedWebView(EmulatedDesktop& desktop, std::string name)
    : desktop_(desktop), name_(std::move(name)) {}

// A shut view fails before the failure switches are consulted. Otherwise the switch for op, with
// this window's name as subject, decides.
std::optional<PlatformError> EmulatedWebView::fault(std::string_view op) const {
  {
    std::lock_guard held(mutex_);
    if (shut_) return PlatformError{PlatformErrorCode::unavailable, "the web view is gone", 0};
  }
  return desktop_.failures().check(op, name_);
}

UiResult<WebViewSettings> EmulatedWebView::settings() const {
  if (auto failure = fault("webview.settings")) return std::unexpected(*failure);
  std::lock_guard held(mutex_);
  return settings_;
}

// Each generated setter leaves settings_ untouched when fault reports a failure.
#define QUORVEL_SETTING(method, op, field)                          \
  UiResult<void> EmulatedWebView::method(bool on) {                 \
    if (auto failure = fault(op)) return std::unexpected(*failure); \
    std::lock_guard held(mutex_);                                   \
    settings_.field = on;                                           \
    return {};                                                      \
  }
QUORVEL_SETTING(set_status_bar_enabled, "webview.status_bar", status_bar)
QUORVEL_SETTING(set_default_context_menus_enabled, "webview.default_context_menus", default_context_menus)
QUORVEL_SETTING(set_browser_accelerator_keys_enabled, "webview.browser_accelerator_keys",
                browser_accelerator_keys)
QUORVEL_SETTING(set_pinch_zoom_enabled, "webview.pinch_zoom", pinch_zoom)
#undef QUORVEL_SETTING

UiResult<void> EmulatedWebView::add_init_script(InitScript script) {
  // The script does not run in the current document. It runs from the next document load on, and
  // in child frames added after this call.
  if (auto failure = fault("webview.add_init_script")) return std::unexpected(*failure);
  std::lock_guard held(mutex_);
  init_scripts_.push_back(std::move(script));
  return {};
}

// Callers must not hold mutex_. The frames shrink to one main frame, so frame ids handed out
// earlier are gone. Every init script runs there, main_frame_only ones included, and listeners and
// recorded events start empty.
void EmulatedWebView::load_document(const std::string& url) {
  std::lock_guard held(mutex_);
  frames_.assign(1, Frame{url, {}});
  for (const auto& script : init_scripts_) frames_[0].scripts_run.push_back(script.source);
  listeners_.clear();
  events_.clear();
  ++documents_;
}

UiResult<void> EmulatedWebView::navigate(const std::string& url) {
  if (auto failure = fault("webview.navigate")) return std::unexpected(*failure);
  // The outcome is dropped: a navigation the handler refuses still returns success here, and
  // documents_loaded() shows whether it happened.
  navigate_from_page(url);
  return {};
}

std::string EmulatedWebView::url() const {
  std::lock_guard held(mutex_);
  // frames_ is never empty because it starts with one default frame, so this is empty before the
  // first navigation.
  return frames_[0].url;
}

UiResult<void> EmulatedWebView::set_zoom(double factor) {
  if (auto failure = fault("webview.set_zoom")) return std::unexpected(*failure);
  std::lock_guard held(mutex_);
  zoom_ = factor;
  return {};
}

UiResult<double> EmulatedWebView::zoom() const {
  if (auto failure = fault("webview.zoom")) return std::unexpected(*failure);
  std::lock_guard held(mutex_);
  return zoom_;
}

UiResult<void> EmulatedWebView::send_event(const std::string& event, const std::string& payload_json) {
  if (auto failure = fault("webview.send_event")) return std::unexpected(*failure);
  std::vector<std::function<void(const std::string&)>> callbacks;
  {
    std::lock_guard held(mutex_);
    auto found = listeners_.find(event);
    // When the current document has no listener for the event, nothing is recorded and the call
    // still succeeds.
    if (found == listeners_.end()) return {};
    // The callbacks are copied so they run without the lock and may call back into this view.
    callbacks = found->second;
    // The event is recorded and waiters are woken before any callback runs, so wait_for_event can
    // return while callbacks are still running.
    events_.push_back({event, payload_json});
  }
  events_changed_.notify_all();
  for (auto& callback : callbacks) {
    if (callback) callback(payload_json);
  }
  return {};
}

void EmulatedWebView::set_navigation_handler(std::function<bool(const std::string&)> handler) {
  std::lock_guard held(mutex_);
  navigation_handler_ = std::move(handler);
}

UiResult<void> EmulatedWebView::set_permission_handler(
    std::function<PermissionState(const PermissionRequest&)> handler) {
  if (auto failure = fault("webview.set_permission_handler")) return std::unexpected(*failure);
  std::lock_guard held(mutex_);
  permission_handler_ = std::move(handler);
  return {};
}

void EmulatedWebView::set_new_window_handler(
    std::function<NewWindowAnswer(const NewWindowRequest&)> handler) {
  std::lock_guard held(mutex_);
  new_window_handler_ = std::move(handler);
}

void EmulatedWebView::set_resource_handler(
    std::function<std::optional<ResourceResponse>(const ResourceRequest&)> handler) {
  std::lock_guard held(mutex_);
  resource_handler_ = std::move(handler);
}

void EmulatedWebView::set_bridge_handler(std::function<void(BridgeMessage, BridgeReplySink)> handler) {
  std::lock_guard held(mutex_);
  bridge_handler_ = std::move(handler);
}

void EmulatedWebView::shut() {
  std::lock_guard held(mutex_);
  shut_ = true;
  // With the handlers cleared, later page actions fall back: send answers that there is no bridge,
  // open_window denies, fetch yields nothing and request_permission gives the default state.
  navigation_handler_ = {};
  permission_handler_ = {};
  new_window_handler_ = {};
  resource_handler_ = {};
  bridge_handler_ = {};
}

// ---- page side

std::shared_ptr<PageReply> EmulatedWebView::send(BridgeMessage message, FrameId frame,
                                                 std::function<void(bool)> on_answer) {
  auto reply = std::make_shared<PageReply>();
  std::function<void(BridgeMessage, BridgeReplySink)> handler;
  {
    std::lock_guard held(mutex_);
    // An unknown frame id is treated as the main frame.
    if (frame >= frames_.size()) frame = kMainFrame;
    // The origin comes from the frame's current URL, for example "null" for a frame still at
    // about:blank.
    message.origin = origin_of(frames_[frame].url);
    message.main_frame = frame == kMainFrame;
    // After shut the handler stays empty, even if one is set later.
    if (!shut_) handler = bridge_handler_;
  }
  // on_answer runs before the reply is delivered, the same order the sink below keeps.
  if (!handler) {
    if (on_answer) on_answer(false);
    reply->deliver(false, "\"the page has no command bridge\"");
    return reply;
  }
  // The sink holds the reply, which keeps it alive past the caller's copy. on_answer runs only
  // while no answer has been delivered, so a second answer does not repeat it.
  handler(std::move(message), [reply, on_answer = std::move(on_answer)](bool ok, std::string json) {
    if (on_answer && !reply->ready()) on_answer(ok);
    reply->deliver(ok, std::move(json));
  });
  return reply;
}

std::shared_ptr<PageReply> EmulatedWebView::call(const std::string& key, const std::string& json_args,
                                                 FrameId frame) {
  return send(bridge_message(key, true, json_args, {}), frame);
}

std::shared_ptr<PageReply> EmulatedWebView::call_raw(const std::string& key, std::string bytes,
                                                     Headers headers, FrameId frame) {
  return send(bridge_message(key, false, std::move(bytes), std::move(headers)), frame);
}

std::shared_ptr<PageReply> EmulatedWebView::listen(const std::string& event,
                                                   std::function<void(const std::string&)> callback) {
  // document records which document the listener went into, so a refusal that arrives after a
  // navigation leaves the new document's listeners alone.
  int document = 0;
  {
    // The listener exists in the page before the host hears of it, as a script's would.
    std::lock_guard held(mutex_);
    listeners_[event].push_back(std::move(callback));
    document = documents_;
  }
  nlohmann::json args = {{"event", event}};
  return send(bridge_message("plugin:event|listen", true, args.dump(), {}), kMainFrame,
              [this, event, document](bool ok) {
                if (ok) return;
                std::lock_guard held(mutex_);
                if (documents_ != document) return;
                if (auto found = listeners_.find(event);
                    found != listeners_.end() && !found->second.empty()) {
                  // Removes the most recently added listener of that name, and drops the name's
                  // entry once it has none left.
                  found->second.pop_back();
                  if (found->second.empty()) listeners_.erase(found);
                }
              });
}

std::shared_ptr<PageReply> EmulatedWebView::emit(const std::string& event, const std::string& payload_json) {
  // Parsing without exceptions means a payload text that is not JSON does not throw.
  nlohmann::json args = {{"event", event}, {"payload", nlohmann::json::parse(payload_json, nullptr, false)}};
  return send(bridge_message("plugin:event|emit", true, args.dump(), {}), kMainFrame);
}

std::vector<PageEvent> EmulatedWebView::events() const {
  std::lock_guard held(mutex_);
  return events_;
}

std::vector<std::string> EmulatedWebView::event_payloads(std::string_view event) const {
  std::lock_guard held(mutex_);
  std::vector<std::string> payloads;
  for (const auto& delivered : events_) {
    if (delivered.event == event) payloads.push_back(delivered.payload_json);
  }
  return payloads;
}

// Only events of the current document count, since load_document clears them. With count 2 it
// waits for the second delivery of that event.
bool EmulatedWebView::wait_for_event(std::string_view event, std::size_t count,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock held(mutex_);
  return events_changed_.wait_for(held, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(), [&](const PageEvent& e) {
             return e.event == event;
           })) >= count;
  });
}

bool EmulatedWebView::navigate_from_page(const std::string& url) {
  std::function<bool(const std::string&)> handler;
  {
    std::lock_guard held(mutex_);
    if (shut_) return false;
    handler = navigation_handler_;
  }
  // With no handler every navigation is allowed. A handler returning false cancels it, and nothing
  // is loaded.
  if (handler && !handler(url)) return false;
  load_document(url);
  return true;
}

PermissionState EmulatedWebView::request_permission(PermissionKind kind, std::optional<std::string> uri) {
  std::function<PermissionState(const PermissionRequest&)> handler;
  PermissionRequest request{kind, {}};
  {
    std::lock_guard held(mutex_);
    handler = permission_handler_;
    // Without an explicit uri, the main frame's current URL is reported.
    request.uri = uri ? *uri : frames_[0].url;
  }
  // The switches replace the kind or the address with an error, as for a request whose fields
  // cannot be read.
  if (auto failure = desktop_.failures().check("webview.permission_kind", name_))
    request.kind = std::unexpected(*failure);
  if (auto failure = desktop_.failures().check("webview.permission_uri", name_))
    request.uri = std::unexpected(*failure);
  return handler ? handler(request) : PermissionState::default_state;
}

NewWindowAnswer EmulatedWebView::open_window(const std::string& url, const std::string& features) {
  std::function<NewWindowAnswer(const NewWindowRequest&)> handler;
  {
    std::lock_guard held(mutex_);
    handler = new_window_handler_;
  }
  return handler ? handler(NewWindowRequest{url, features}) : NewWindowAnswer::deny;
}

std::optional<ResourceResponse> EmulatedWebView::fetch(const std::string& url) {
  std::function<std::optional<ResourceResponse>(const ResourceRequest&)> handler;
  {
    std::lock_guard held(mutex_);
    handler = resource_handler_;
  }
  if (!handler) return std::nullopt;
  return handler(ResourceRequest{"GET", url, {}});
}

EmulatedWebView::FrameId EmulatedWebView::add_frame(const std::string& url) {
  std::lock_guard held(mutex_);
  Frame frame{url, {}};
  for (const auto& script : init_scripts_) {
    // Scripts marked main_frame_only do not run in child frames.
    if (!script.main_frame_only) frame.scripts_run.push_back(script.source);
  }
  frames_.push_back(std::move(frame));
  // The id is the frame's index, valid until the next document load.
  return frames_.size() - 1;
}

std::vector<std::string> EmulatedWebView::scripts_run(FrameId frame) const {
  std::lock_guard held(mutex_);
  // An id past the current frames yields no scripts.
  if (frame >= frames_.size()) return {};
  return frames_[frame].scripts_run;
}

std::shared_ptr<PageReply> EmulatedWebView::click_link(const std::string& url, LinkClick click) {
  bool handler_present = false;
  {
    std::lock_guard held(mutex_);
    // The opener's handler counts as present when any script that ran at the start of the current
    // main document contains the marker.
    for (const auto& script : frames_[0].scripts_run) {
      if (script.find(kOpenerLinkHandlerMarker) != std::string::npos) handler_present = true;
    }
  }
  const std::string scheme = scheme_of(url);
  // With the handler present, a plain primary click on an https link goes to the opener. A
  // ctrl-click on an ftp link does not, and falls through to open_window below.
  const bool opener_takes = handler_present && click.primary_button && !click.handled_by_page &&
                            (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel");
  if (opener_takes) {
    nlohmann::json args = {{"url", url}};
    return call("plugin:opener|open_url", args.dump());
  }
  // When the page handled the click or another button was used, nothing happens.
  if (click.handled_by_page || !click.primary_button) return nullptr;
  // A new-window click asks the new-window handler, and any other click makes the page navigate
  // itself. Neither case has a reply to return.
  if (click.target_blank || click.shift || click.ctrl) {
    open_window(url);
  } else {
    navigate_from_page(url);
  }
  return nullptr;
}

int EmulatedWebView::documents_loaded() const {
  std::lock_guard held(mutex_);
  return documents_;
}

}  // namespace quorvel::platform::emulated
