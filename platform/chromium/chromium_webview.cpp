#include "platform/chromium/chromium_webview.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>

#include "base/encoding.hpp"
#include "base/log.hpp"
#include "base/url.hpp"
#include "platform/chromium/page_bridge.hpp"

namespace quorvel::platform::chromium {

namespace {

using Json = nlohmann::json;
constexpr std::string_view kLog = "quorvel_platform::chromium";

// The browser's names of the permissions the program decides on.
constexpr std::pair<PermissionKind, std::string_view> kPermissionNames[] = {
    {PermissionKind::microphone, "microphone"},
    {PermissionKind::camera, "camera"},
    {PermissionKind::geolocation, "geolocation"},
    {PermissionKind::notifications, "notifications"},
    {PermissionKind::clipboard_read, "clipboard-read"},
    {PermissionKind::local_fonts, "local-fonts"},
    {PermissionKind::window_management, "window-management"},
};

std::string origin_or_null(const std::string& origin) {
  return origin.empty() || origin == "://" ? "null" : origin;
}

Json response_headers(const Headers& headers) {
  Json list = Json::array();
  for (const auto& [name, value] : headers) list.push_back({{"name", name}, {"value", value}});
  return list;
}

}  // namespace

ChromiumWebView::ChromiumWebView(std::shared_ptr<Browser> browser, std::string label, std::string target_id,
                                 std::optional<std::filesystem::path> screenshot_dir, ConsoleSink console)
    : browser_(std::move(browser)),
      label_(std::move(label)),
      target_id_(std::move(target_id)),
      screenshot_dir_(std::move(screenshot_dir)),
      console_(std::move(console)) {}

UiResult<void> ChromiumWebView::attach() {
  auto attached = browser_->call("Target.attachToTarget", {{"targetId", target_id_}, {"flatten", true}});
  if (!attached) return std::unexpected(attached.error());
  session_ = attached->value("sessionId", std::string());
  return set_up_session(session_, true);
}

UiResult<void> ChromiumWebView::set_up_session(const std::string& session, bool top) {
  {
    std::lock_guard held(mutex_);
    sessions_.insert(session);
  }
  std::weak_ptr<ChromiumWebView> weak = weak_from_this();
  browser_->on_events(session, [weak](const DevToolsMessage& event) {
    if (auto self = weak.lock()) self->on_event(event);
  });
  std::vector<InitScript> scripts;
  {
    std::lock_guard held(mutex_);
    scripts = init_scripts_;
  }
  const Json none = Json::object();
  const Json steps[] = {
      {{"m", "Page.enable"}, {"p", none}},
      {{"m", "Runtime.addBinding"}, {"p", {{"name", kBindingName}}}},
      {{"m", "Runtime.enable"}, {"p", none}},
      {{"m", "Log.enable"}, {"p", none}},
      {{"m", "Page.addScriptToEvaluateOnNewDocument"},
       {"p", {{"source", page_bridge_script(label_)}, {"runImmediately", true}}}},
      {{"m", "Fetch.enable"},
       {"p", {{"patterns", Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}}}},
      {{"m", "Target.setAutoAttach"},
       {"p", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}}},
  };
  for (const auto& step : steps) {
    auto done = browser_->call(step["m"], step["p"], session);
    if (!done) return std::unexpected(done.error());
  }
  for (const auto& script : scripts) {
    if (!top && script.main_frame_only) continue;
    auto done = browser_->call("Page.addScriptToEvaluateOnNewDocument",
                               {{"source", script.source}, {"runImmediately", true}}, session);
    if (!done) return std::unexpected(done.error());
  }
  return {};
}

void ChromiumWebView::shut() {
  std::set<std::string> sessions;
  {
    std::lock_guard held(mutex_);
    shut_ = true;
    sessions.swap(sessions_);
    navigation_handler_ = {};
    permission_handler_ = {};
    new_window_handler_ = {};
    resource_handler_ = {};
    bridge_handler_ = {};
  }
  for (const auto& session : sessions) browser_->on_events(session, {});
}

UiResult<void> ChromiumWebView::alive() const {
  {
    std::lock_guard held(mutex_);
    if (shut_)
      return std::unexpected(PlatformError{PlatformErrorCode::unavailable, "the web view is gone", 0});
  }
  if (!browser_->alive())
    return std::unexpected(PlatformError{PlatformErrorCode::unavailable, "the browser has ended", 0});
  return {};
}

UiResult<WebViewSettings> ChromiumWebView::settings() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  std::lock_guard held(mutex_);
  return settings_;
}

// The browser's own status bar, menus, keys and pinch are not the program's to switch here: the choice is
// kept and reported back.
#define QUORVEL_SETTING(method, field)                              \
  UiResult<void> ChromiumWebView::method(bool on) {                 \
    if (auto ok = alive(); !ok) return std::unexpected(ok.error()); \
    std::lock_guard held(mutex_);                                   \
    settings_.field = on;                                           \
    return {};                                                      \
  }
QUORVEL_SETTING(set_status_bar_enabled, status_bar)
QUORVEL_SETTING(set_default_context_menus_enabled, default_context_menus)
QUORVEL_SETTING(set_browser_accelerator_keys_enabled, browser_accelerator_keys)
QUORVEL_SETTING(set_pinch_zoom_enabled, pinch_zoom)
#undef QUORVEL_SETTING

UiResult<void> ChromiumWebView::add_init_script(InitScript script) {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  std::set<std::string> sessions;
  {
    std::lock_guard held(mutex_);
    init_scripts_.push_back(script);
    sessions = sessions_;
  }
  for (const auto& session : sessions) {
    if (script.main_frame_only && session != session_) continue;
    auto done = browser_->call("Page.addScriptToEvaluateOnNewDocument", {{"source", script.source}}, session);
    if (!done) return std::unexpected(done.error());
  }
  return {};
}

UiResult<void> ChromiumWebView::navigate(const std::string& url) {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  // Not waited for: the browser answers once the navigation is decided, and the decision is the navigation
  // handler's, which may need the very thread that navigates.
  browser_->post(
      "Page.navigate", {{"url", url}}, session_,
      [label = label_, origin = base::url_origin(url).value_or("null")](DevToolsResult done) {
        const std::string error = done ? done->value("errorText", std::string()) : done.error().message;
        if (!error.empty())
          log::warn(kLog, "navigation failed {{window: {}, origin: {}, error: {}}}", label, origin, error);
      });
  return {};
}

std::string ChromiumWebView::url() const {
  std::lock_guard held(mutex_);
  return url_;
}

UiResult<void> ChromiumWebView::set_zoom(double factor) {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  auto done = browser_->call("Emulation.setPageScaleFactor", {{"pageScaleFactor", factor}}, session_);
  if (!done) return std::unexpected(done.error());
  std::lock_guard held(mutex_);
  zoom_ = factor;
  return {};
}

UiResult<double> ChromiumWebView::zoom() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  std::lock_guard held(mutex_);
  return zoom_;
}

UiResult<void> ChromiumWebView::send_event(const std::string& event, const std::string& payload_json) {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  Json payload = Json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) payload = payload_json;
  const Json message = {{"event", event}, {"payload", std::move(payload)}};
  // The top document's own context: events are for the page, not for the frames it embeds.
  std::optional<int64_t> context;
  {
    std::lock_guard held(mutex_);
    for (const auto& [key, value] : contexts_) {
      if (key.first == session_ && value.is_default && value.frame_id == target_id_) context = key.second;
    }
  }
  if (!context) return {};  // no document yet: nobody listens
  browser_->post(
      "Runtime.evaluate",
      {{"expression", page_receive_expression(message.dump(-1, ' ', false, Json::error_handler_t::replace))},
       {"contextId", *context}},
      session_);
  return {};
}

void ChromiumWebView::set_navigation_handler(std::function<bool(const std::string&)> handler) {
  std::lock_guard held(mutex_);
  navigation_handler_ = std::move(handler);
}

UiResult<void> ChromiumWebView::set_permission_handler(
    std::function<PermissionState(const PermissionRequest&)> handler) {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  std::lock_guard held(mutex_);
  permission_handler_ = std::move(handler);
  return {};
}

void ChromiumWebView::set_new_window_handler(
    std::function<NewWindowAnswer(const NewWindowRequest&)> handler) {
  std::lock_guard held(mutex_);
  new_window_handler_ = std::move(handler);
}

void ChromiumWebView::set_resource_handler(
    std::function<std::optional<ResourceResponse>(const ResourceRequest&)> handler) {
  std::lock_guard held(mutex_);
  resource_handler_ = std::move(handler);
}

void ChromiumWebView::set_bridge_handler(std::function<void(BridgeMessage, BridgeReplySink)> handler) {
  std::lock_guard held(mutex_);
  bridge_handler_ = std::move(handler);
}

// ---- events of the page's sessions (event thread)

void ChromiumWebView::on_event(const DevToolsMessage& event) {
  const auto& p = event.params;
  if (event.method == "Fetch.requestPaused") {
    on_request_paused(event);
  } else if (event.method == "Runtime.bindingCalled") {
    on_binding_called(event);
  } else if (event.method == "Runtime.executionContextCreated") {
    const auto& context = p.value("context", Json::object());
    const auto aux = context.value("auxData", Json::object());
    std::lock_guard held(mutex_);
    contexts_[{event.session_id, context.value("id", int64_t{0})}] =
        Context{context.value("origin", std::string()), aux.value("frameId", std::string()),
                aux.value("isDefault", false)};
  } else if (event.method == "Runtime.executionContextDestroyed") {
    std::lock_guard held(mutex_);
    contexts_.erase({event.session_id, p.value("executionContextId", int64_t{0})});
  } else if (event.method == "Runtime.executionContextsCleared") {
    std::lock_guard held(mutex_);
    std::erase_if(contexts_, [&](const auto& entry) { return entry.first.first == event.session_id; });
  } else if (event.method == "Page.frameNavigated") {
    const auto frame = p.value("frame", Json::object());
    if (event.session_id == session_ && !frame.contains("parentId")) {
      std::lock_guard held(mutex_);
      url_ = frame.value("url", std::string()) + frame.value("urlFragment", std::string());
    }
  } else if (event.method == "Page.windowOpen") {
    on_window_open(event);
  } else if (event.method == "Target.attachedToTarget") {
    on_attached(event);
  } else if (event.method == "Runtime.consoleAPICalled") {
    std::string line = p.value("type", std::string("log")) + ":";
    for (const auto& arg : p.value("args", Json::array())) {
      const auto value = arg.value("value", Json());
      line += ' ';
      line += value.is_string() ? value.get<std::string>()
                                : arg.value("description", value.is_null() ? std::string() : value.dump());
    }
    console(line);
  } else if (event.method == "Runtime.exceptionThrown") {
    const auto details = p.value("exceptionDetails", Json::object());
    const auto exception = details.value("exception", Json::object());
    console("exception: " + exception.value("description", details.value("text", std::string())));
  } else if (event.method == "Log.entryAdded") {
    const auto entry = p.value("entry", Json::object());
    console(entry.value("level", std::string("info")) + ": " + entry.value("text", std::string()));
  } else if (event.method == "Page.loadEventFired" && event.session_id == session_) {
    if (screenshot_dir_) capture_screenshot();
  }
}

void ChromiumWebView::console(const std::string& line) const {
  if (console_) {
    console_(label_, line);
  } else {
    // What a page prints is its own business and may carry anything: kept out of the normal log.
    log::debug(kLog, "page console {{window: {}, line: {}}}", label_, line);
  }
}

void ChromiumWebView::on_request_paused(const DevToolsMessage& event) {
  const auto& p = event.params;
  const std::string request_id = p.value("requestId", std::string());
  const auto request = p.value("request", Json::object());
  ResourceRequest resource{
      request.value("method", std::string("GET")), request.value("url", std::string()), {}};
  const auto headers = request.value("headers", Json::object());
  for (const auto& [name, value] : headers.items()) {
    if (value.is_string()) resource.headers.emplace_back(name, value.get<std::string>());
  }
  const bool top_document = p.value("resourceType", std::string()) == "Document" &&
                            p.value("frameId", std::string()) == target_id_ && event.session_id == session_;
  std::function<bool(const std::string&)> navigation;
  std::function<std::optional<ResourceResponse>(const ResourceRequest&)> resources;
  {
    std::lock_guard held(mutex_);
    navigation = navigation_handler_;
    resources = resource_handler_;
  }
  if (top_document && navigation && !navigation(resource.url)) {
    // The origin only: a refused address may carry a code or a token in its query.
    log::info(kLog, "navigation refused {{window: {}, origin: {}}}", label_,
              base::url_origin(resource.url).value_or("null"));
    // No content: the browser keeps the document it shows, where a failed request would put up its error
    // page.
    browser_->post("Fetch.fulfillRequest",
                   {{"requestId", request_id}, {"responseCode", 204}, {"responseHeaders", Json::array()}},
                   event.session_id);
    return;
  }
  if (top_document) apply_permissions(resource.url);
  std::optional<ResourceResponse> response = resources ? resources(resource) : std::nullopt;
  if (!response) {
    browser_->post("Fetch.continueRequest", {{"requestId", request_id}}, event.session_id);
    return;
  }
  browser_->post("Fetch.fulfillRequest",
                 {{"requestId", request_id},
                  {"responseCode", response->status},
                  {"responseHeaders", response_headers(response->headers)},
                  {"body", base::base64_encode(std::span<const uint8_t>(response->body))}},
                 event.session_id);
}

void ChromiumWebView::on_binding_called(const DevToolsMessage& event) {
  const auto& p = event.params;
  if (p.value("name", std::string()) != kBindingName) return;
  const int64_t context_id = p.value("executionContextId", int64_t{0});
  const Json call = Json::parse(p.value("payload", std::string()), nullptr, false);
  if (!call.is_object() || !call.contains("id") || !call["id"].is_number_integer() || !call.contains("cmd") ||
      !call["cmd"].is_string()) {
    return;  // not the bridge's own script: nothing to answer
  }
  BridgeMessage message;
  message.key = call["cmd"].get<std::string>();
  if (auto raw = call.find("raw"); raw != call.end()) {
    auto bytes = raw->is_string() ? base::base64_decode(raw->get<std::string>()) : std::nullopt;
    if (!bytes) return;  // not the bridge's own script
    message.is_json = false;
    message.body.assign(bytes->begin(), bytes->end());
    const auto headers = call.value("headers", Json::object());
    for (const auto& [name, value] : headers.items()) {
      if (value.is_string()) message.headers.emplace_back(name, value.get<std::string>());
    }
  } else {
    message.body =
        call.contains("args") ? call["args"].dump(-1, ' ', false, Json::error_handler_t::replace) : "{}";
  }
  std::function<void(BridgeMessage, BridgeReplySink)> handler;
  {
    std::lock_guard held(mutex_);
    auto found = contexts_.find({event.session_id, context_id});
    message.origin = origin_or_null(found == contexts_.end() ? std::string() : found->second.origin);
    message.main_frame =
        event.session_id == session_ && found != contexts_.end() && found->second.frame_id == target_id_;
    handler = bridge_handler_;
  }
  const int64_t call_id = call["id"].get<int64_t>();
  std::weak_ptr<Browser> browser = browser_;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  BridgeReplySink reply = [browser, answered, call_id, context_id, session = event.session_id](
                              bool ok, std::string json) {
    if (answered->exchange(true)) return;
    auto live = browser.lock();
    if (!live) return;
    Json value = Json::parse(json, nullptr, false);
    if (value.is_discarded()) value = json;
    const Json message = {{"id", call_id}, {"ok", ok}, {"value", std::move(value)}};
    live->post("Runtime.evaluate",
               {{"expression",
                 page_receive_expression(message.dump(-1, ' ', false, Json::error_handler_t::replace))},
                {"contextId", context_id}},
               session);
  };
  if (!handler) {
    reply(false, "\"the page has no command bridge\"");
    return;
  }
  handler(std::move(message), std::move(reply));
}

void ChromiumWebView::on_attached(const DevToolsMessage& event) {
  const auto& p = event.params;
  const std::string child = p.value("sessionId", std::string());
  const auto info = p.value("targetInfo", Json::object());
  const std::string type = info.value("type", std::string());
  if (type == "iframe") {
    // A frame of another site runs in a process of its own: it gets the same bridge and interception.
    if (auto ready = set_up_session(child, false); !ready) {
      log::warn(kLog, "couldn't set up a frame {{window: {}, error: {}}}", label_, ready.error().message);
    }
    browser_->post("Runtime.runIfWaitingForDebugger", Json::object(), child);
    return;
  }
  if (type != "page") {
    browser_->post("Runtime.runIfWaitingForDebugger", Json::object(), child);
    return;
  }
  if (refuses_popup(info.value("url", std::string()))) {
    browser_->post("Target.closeTarget", {{"targetId", info.value("targetId", std::string())}});
  } else {
    browser_->post("Runtime.runIfWaitingForDebugger", Json::object(), child);
  }
}

void ChromiumWebView::on_window_open(const DevToolsMessage& event) {
  const auto& p = event.params;
  NewWindowRequest request{p.value("url", std::string()), {}};
  for (const auto& feature : p.value("windowFeatures", Json::array())) {
    if (!feature.is_string()) continue;
    if (!request.features.empty()) request.features += ',';
    request.features += feature.get<std::string>();
  }
  std::function<NewWindowAnswer(const NewWindowRequest&)> handler;
  {
    std::lock_guard held(mutex_);
    handler = new_window_handler_;
  }
  const auto answer = handler ? handler(request) : NewWindowAnswer::deny;
  if (answer == NewWindowAnswer::allow) return;
  std::lock_guard held(mutex_);
  refused_popups_.push_back(request.url);
  if (refused_popups_.size() > 16) refused_popups_.erase(refused_popups_.begin());
}

bool ChromiumWebView::refuses_popup(const std::string& url) {
  std::lock_guard held(mutex_);
  auto found = std::find(refused_popups_.begin(), refused_popups_.end(), url);
  if (found == refused_popups_.end()) return false;
  refused_popups_.erase(found);
  return true;
}

void ChromiumWebView::apply_permissions(const std::string& url) {
  std::function<PermissionState(const PermissionRequest&)> handler;
  {
    std::lock_guard held(mutex_);
    handler = permission_handler_;
  }
  const auto origin = base::url_origin(url);
  if (!handler || !origin) return;
  // The browser asks nobody when a page requests a permission: the program's answers for the document's
  // origin are set before the document loads.
  for (const auto& [kind, name] : kPermissionNames) {
    const PermissionState state = handler(PermissionRequest{kind, url});
    const char* setting = state == PermissionState::allow  ? "granted"
                          : state == PermissionState::deny ? "denied"
                                                           : "prompt";
    browser_->post("Browser.setPermission",
                   {{"permission", {{"name", name}}}, {"setting", setting}, {"origin", *origin}});
  }
}

void ChromiumWebView::capture_screenshot() {
  const auto file = *screenshot_dir_ / (label_ + ".png");
  std::weak_ptr<Browser> weak = browser_;
  // A second after the load: the page's first answers from the program have come by then.
  browser_->post(
      "Runtime.evaluate",
      {{"expression", "new Promise((resolve) => setTimeout(resolve, 1000))"}, {"awaitPromise", true}},
      session_, [weak, file, session = session_](DevToolsResult) {
        auto browser = weak.lock();
        if (!browser) return;
        browser->post("Page.captureScreenshot", {{"format", "png"}}, session, [file](DevToolsResult shot) {
          if (!shot) return;
          auto bytes = base::base64_decode(shot->value("data", std::string()));
          if (!bytes) return;
          std::error_code ec;
          std::filesystem::create_directories(file.parent_path(), ec);
          std::ofstream out(file, std::ios::binary | std::ios::trunc);
          out.write(reinterpret_cast<const char*>(bytes->data()),
                    static_cast<std::streamsize>(bytes->size()));
          log::info(kLog, "screenshot written {{file: {}}}", file.string());
        });
      });
}

}  // namespace quorvel::platform::chromium
