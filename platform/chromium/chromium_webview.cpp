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

// The browser's permissions by the kind the handler decides on; every other permission is refused outright,
// so that nothing is left for the browser to ask the user about.
struct PermissionName {
  PermissionKind kind;
  std::string_view name;
  std::string_view option = {};  // a descriptor member that must be true
};
constexpr PermissionName kPermissionNames[] = {
    {PermissionKind::microphone, "microphone"},
    {PermissionKind::camera, "camera"},
    {PermissionKind::camera, "camera", "panTiltZoom"},
    {PermissionKind::geolocation, "geolocation"},
    {PermissionKind::notifications, "notifications"},
    {PermissionKind::other_sensors, "accelerometer"},
    {PermissionKind::other_sensors, "gyroscope"},
    {PermissionKind::other_sensors, "magnetometer"},
    {PermissionKind::other_sensors, "ambient-light-sensor"},
    {PermissionKind::clipboard_read, "clipboard-read"},
    {PermissionKind::local_fonts, "local-fonts"},
    {PermissionKind::midi_system_exclusive, "midi", "sysex"},
    {PermissionKind::window_management, "window-management"},
    {PermissionKind::unknown, "midi"},
    {PermissionKind::unknown, "idle-detection"},
    {PermissionKind::unknown, "display-capture"},
    {PermissionKind::unknown, "storage-access"},
    {PermissionKind::unknown, "top-level-storage-access"},
    {PermissionKind::unknown, "payment-handler"},
    {PermissionKind::unknown, "nfc"},
    {PermissionKind::unknown, "screen-wake-lock"},
    {PermissionKind::unknown, "system-wake-lock"},
    {PermissionKind::unknown, "background-sync"},
    {PermissionKind::unknown, "periodic-background-sync"},
    {PermissionKind::unknown, "background-fetch"},
    {PermissionKind::unknown, "persistent-storage"},
    {PermissionKind::unknown, "push", "userVisibleOnly"},
    {PermissionKind::unknown, "captured-surface-control"},
    {PermissionKind::unknown, "speaker-selection"},
    {PermissionKind::unknown, "keyboard-lock"},
    {PermissionKind::unknown, "pointer-lock"},
};

// Schemes whose requests the browser pauses for the request filter; a navigation to any other scheme is
// decided when the page asks for it.
bool reaches_request_filter(std::string_view url) {
  return url.starts_with("http:") || url.starts_with("https:");
}

// Addresses of documents the browser makes in place, without a request the filter could stop.
bool made_in_place(std::string_view url) {
  return url.starts_with("blob:") || url.starts_with("data:") || url.starts_with("filesystem:");
}

std::string origin_or_null(const std::string& origin) {
  return origin.empty() || origin == "://" ? "null" : origin;
}

Json response_headers(const Headers& headers) {
  Json list = Json::array();
  for (const auto& [name, value] : headers) list.push_back({{"name", name}, {"value", value}});
  return list;
}

}  // namespace

ChromiumWebView::ChromiumWebView(std::string label, Json create_params,
                                 std::optional<std::filesystem::path> screenshot_dir, ConsoleSink console)
    : label_(std::move(label)),
      create_params_(std::move(create_params)),
      screenshot_dir_(std::move(screenshot_dir)),
      console_(std::move(console)) {}

UiResult<void> ChromiumWebView::build(std::shared_ptr<Browser> browser) {
  std::shared_ptr<Browser> old_browser;
  std::string old_target;
  std::set<std::string> old_sessions;
  {
    std::lock_guard held(mutex_);
    if (shut_)
      return std::unexpected(PlatformError{PlatformErrorCode::unavailable, "the web view is gone", 0});
    old_browser = std::exchange(browser_, browser);
    old_target = std::exchange(target_id_, std::string());
    session_.clear();
    built_ = false;
    old_sessions.swap(sessions_);
    frame_targets_.clear();
    contexts_.clear();
    settings_scripts_.clear();
    popup_answer_.reset();
    // What the page showed, or what it was about to show when it went.
    if (!url_.empty() && url_ != "about:blank") wanted_url_ = url_;
  }
  if (old_browser) {
    for (const auto& session : old_sessions) old_browser->on_events(session, {});
    if (!old_target.empty() && old_browser->alive())
      old_browser->post("Target.closeTarget", {{"targetId", old_target}});
  }

  auto created = browser->call("Target.createTarget", create_params_);
  if (!created) return std::unexpected(created.error());
  const std::string target = created->value("targetId", std::string());
  auto attached = browser->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
  if (!attached) {
    browser->post("Target.closeTarget", {{"targetId", target}});
    return std::unexpected(attached.error());
  }
  const std::string session = attached->value("sessionId", std::string());
  {
    std::lock_guard held(mutex_);
    target_id_ = target;
    session_ = session;
  }
  if (auto ready = set_up_session(browser, session, true); !ready) {
    browser->post("Target.closeTarget", {{"targetId", target}});
    return ready;
  }
  std::string url;
  double zoom = 1.0;
  {
    std::lock_guard held(mutex_);
    if (shut_) {
      browser->post("Target.closeTarget", {{"targetId", target}});
      return std::unexpected(PlatformError{PlatformErrorCode::unavailable, "the web view is gone", 0});
    }
    built_ = true;
    url = wanted_url_;
    if (made_in_place(url)) decided_in_place_ = url;
    zoom = zoom_;
  }
  if (zoom != 1.0) browser->post("Emulation.setPageScaleFactor", {{"pageScaleFactor", zoom}}, session);
  if (!url.empty()) {
    // The address was decided on when it was first asked for.
    browser->post("Page.navigate", {{"url", url}}, session);
  }
  return {};
}

UiResult<void> ChromiumWebView::set_up_session(const std::shared_ptr<Browser>& browser,
                                               const std::string& session, bool top) {
  std::weak_ptr<ChromiumWebView> weak = weak_from_this();
  browser->on_events(session, [weak](const DevToolsMessage& event) {
    if (auto self = weak.lock()) self->on_event(event);
  });
  std::vector<InitScript> scripts;
  WebViewSettings settings;
  {
    // One step: a script added from now on finds the session and adds itself, one added before is in the
    // copy, and none is added twice.
    std::lock_guard held(mutex_);
    sessions_.insert(session);
    scripts = init_scripts_;
    settings = settings_;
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
    auto done = browser->call(step["m"], step["p"], session);
    if (!done) return std::unexpected(done.error());
  }
  auto guard = browser->call("Page.addScriptToEvaluateOnNewDocument",
                             {{"source", page_settings_script(settings)}, {"runImmediately", true}}, session);
  if (!guard) return std::unexpected(guard.error());
  {
    std::lock_guard held(mutex_);
    settings_scripts_[session] = guard->value("identifier", std::string());
  }
  for (const auto& script : scripts) {
    if (!top && script.main_frame_only) continue;
    auto done = browser->call(
        "Page.addScriptToEvaluateOnNewDocument",
        {{"source", script.main_frame_only ? page_main_frame_only(script.source) : script.source},
         {"runImmediately", true}},
        session);
    if (!done) return std::unexpected(done.error());
  }
  return {};
}

void ChromiumWebView::shut() {
  std::set<std::string> sessions;
  std::shared_ptr<Browser> browser;
  {
    std::lock_guard held(mutex_);
    shut_ = true;
    sessions.swap(sessions_);
    browser = browser_;
    navigation_handler_ = {};
    permission_handler_ = {};
    new_window_handler_ = {};
    resource_handler_ = {};
    bridge_handler_ = {};
  }
  if (browser) {
    for (const auto& session : sessions) browser->on_events(session, {});
  }
}

bool ChromiumWebView::is_shut() const {
  std::lock_guard held(mutex_);
  return shut_;
}

std::string ChromiumWebView::target_id() const {
  std::lock_guard held(mutex_);
  return target_id_;
}

std::string ChromiumWebView::session() const {
  std::lock_guard held(mutex_);
  return session_;
}

std::shared_ptr<Browser> ChromiumWebView::browser() const {
  std::lock_guard held(mutex_);
  return browser_;
}

bool ChromiumWebView::owns_target(const std::string& target_id) const {
  std::lock_guard held(mutex_);
  return !target_id.empty() && (target_id == target_id_ || frame_targets_.contains(target_id));
}

bool ChromiumWebView::takes_popup() {
  std::lock_guard held(mutex_);
  const auto answer = std::exchange(popup_answer_, std::nullopt);
  return answer == NewWindowAnswer::allow;
}

UiResult<void> ChromiumWebView::alive() const {
  std::lock_guard held(mutex_);
  if (shut_) return std::unexpected(PlatformError{PlatformErrorCode::unavailable, "the web view is gone", 0});
  return {};
}

UiResult<WebViewSettings> ChromiumWebView::settings() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  std::lock_guard held(mutex_);
  return settings_;
}

#define QUORVEL_SETTING(method, field)                              \
  UiResult<void> ChromiumWebView::method(bool on) {                 \
    if (auto ok = alive(); !ok) return std::unexpected(ok.error()); \
    {                                                               \
      std::lock_guard held(mutex_);                                 \
      if (settings_.field == on) return {};                         \
      settings_.field = on;                                         \
    }                                                               \
    apply_settings();                                               \
    return {};                                                      \
  }
QUORVEL_SETTING(set_status_bar_enabled, status_bar)
QUORVEL_SETTING(set_default_context_menus_enabled, default_context_menus)
QUORVEL_SETTING(set_browser_accelerator_keys_enabled, browser_accelerator_keys)
QUORVEL_SETTING(set_pinch_zoom_enabled, pinch_zoom)
#undef QUORVEL_SETTING

void ChromiumWebView::apply_settings() {
  // Never waits: the guard is swapped for the documents to come and added to the ones already there. A
  // guard a document already has stays until it goes, so a setting switched back on counts from the next
  // document.
  std::shared_ptr<Browser> browser;
  std::string script;
  std::map<std::string, std::string> old_scripts;
  std::vector<std::pair<std::string, int64_t>> documents;
  {
    std::lock_guard held(mutex_);
    // A session set up from here on copies the settings itself.
    if (!browser_ || sessions_.empty()) return;
    browser = browser_;
    script = page_settings_script(settings_);
    for (const auto& session : sessions_) old_scripts[session] = settings_scripts_[session];
    for (const auto& [key, context] : contexts_) {
      if (context.is_default) documents.push_back(key);
    }
  }
  std::weak_ptr<ChromiumWebView> weak = weak_from_this();
  for (const auto& [session, identifier] : old_scripts) {
    if (!identifier.empty())
      browser->post("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", identifier}}, session);
    browser->post("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, session,
                  [weak, session](DevToolsResult added) {
                    auto self = weak.lock();
                    if (!self || !added) return;
                    std::lock_guard held(self->mutex_);
                    self->settings_scripts_[session] = added->value("identifier", std::string());
                  });
  }
  for (const auto& [session, context] : documents) {
    browser->post("Runtime.evaluate", {{"expression", script}, {"contextId", context}}, session);
  }
}

UiResult<void> ChromiumWebView::add_init_script(InitScript script) {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  std::set<std::string> sessions;
  std::shared_ptr<Browser> browser;
  std::string top;
  {
    std::lock_guard held(mutex_);
    init_scripts_.push_back(script);
    sessions = sessions_;
    browser = browser_;
    top = session_;
  }
  for (const auto& session : sessions) {
    if (script.main_frame_only && session != top) continue;
    browser->post("Page.addScriptToEvaluateOnNewDocument",
                  {{"source", script.main_frame_only ? page_main_frame_only(script.source) : script.source}},
                  session);
  }
  return {};
}

UiResult<void> ChromiumWebView::navigate(const std::string& url) {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  // An address that no request of the browser will show to the navigation handler is decided here.
  if (!reaches_request_filter(url) && !navigation_allowed(url)) return {};
  std::shared_ptr<Browser> browser;
  std::string session;
  {
    std::lock_guard held(mutex_);
    wanted_url_ = url;
    if (!built_) return {};  // the page goes there once it is built
    if (made_in_place(url)) decided_in_place_ = url;
    browser = browser_;
    session = session_;
  }
  // Not waited for: the browser answers once the navigation is decided, and the decision is the navigation
  // handler's, which may need the very thread that navigates.
  browser->post(
      "Page.navigate", {{"url", url}}, session,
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
  std::shared_ptr<Browser> browser;
  std::string session;
  {
    std::lock_guard held(mutex_);
    zoom_ = factor;
    if (!built_) return {};
    browser = browser_;
    session = session_;
  }
  browser->post("Emulation.setPageScaleFactor", {{"pageScaleFactor", factor}}, session);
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
  std::shared_ptr<Browser> browser;
  std::string session;
  {
    std::lock_guard held(mutex_);
    for (const auto& [key, value] : contexts_) {
      if (key.first == session_ && value.is_default && value.frame_id == target_id_) context = key.second;
    }
    browser = browser_;
    session = session_;
  }
  if (!context) return {};  // no document yet: nobody listens
  browser->post(
      "Runtime.evaluate",
      {{"expression", page_receive_expression(message.dump(-1, ' ', false, Json::error_handler_t::replace))},
       {"contextId", *context}},
      session);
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
    on_frame_navigated(event);
  } else if (event.method == "Page.navigatedWithinDocument") {
    // The web UI's routes: a page built again comes back to the one it showed.
    std::lock_guard held(mutex_);
    if (event.session_id == session_ && p.value("frameId", std::string()) == target_id_)
      url_ = p.value("url", std::string());
  } else if (event.method == "Page.frameRequestedNavigation") {
    on_navigation_requested(event);
  } else if (event.method == "Page.windowOpen") {
    on_window_open(event);
  } else if (event.method == "Target.attachedToTarget") {
    on_attached(event);
  } else if (event.method == "Runtime.consoleAPICalled") {
    // Only what a line can hold is read: a frame may write lines of any length.
    if (!console_ && !log::enabled(log::Level::debug)) return;
    std::string line = p.value("type", std::string("log")) + ":";
    for (const auto& arg : p.value("args", Json::array())) {
      if (line.size() >= kConsoleLineLimit) break;
      const auto value = arg.value("value", Json());
      line += ' ';
      if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        line.append(text, 0, std::min(text.size(), kConsoleLineLimit));
      } else {
        line += arg.value("description", value.is_null() ? std::string() : value.dump());
      }
    }
    console(line);
  } else if (event.method == "Runtime.exceptionThrown") {
    const auto details = p.value("exceptionDetails", Json::object());
    const auto exception = details.value("exception", Json::object());
    console("exception: " + exception.value("description", details.value("text", std::string())));
  } else if (event.method == "Log.entryAdded") {
    const auto entry = p.value("entry", Json::object());
    console(entry.value("level", std::string("info")) + ": " + entry.value("text", std::string()));
  } else if (event.method == "Page.loadEventFired" && event.session_id == session()) {
    if (screenshot_dir_) capture_screenshot();
  }
}

void ChromiumWebView::console(const std::string& line) const {
  const std::string cut = line.size() > kConsoleLineLimit ? line.substr(0, kConsoleLineLimit) : line;
  if (console_) {
    console_(label_, cut);
  } else {
    // What a page prints is its own business and may carry anything: kept out of the normal log.
    log::debug(kLog, "page console {{window: {}, line: {}}}", label_, cut);
  }
}

bool ChromiumWebView::navigation_allowed(const std::string& url) {
  std::function<bool(const std::string&)> navigation;
  {
    std::lock_guard held(mutex_);
    navigation = navigation_handler_;
  }
  if (!navigation || navigation(url)) return true;
  // The origin only: a refused address may carry a code or a token in its query.
  log::info(kLog, "navigation refused {{window: {}, origin: {}}}", label_,
            base::url_origin(url).value_or("null"));
  return false;
}

void ChromiumWebView::on_navigation_requested(const DevToolsMessage& event) {
  // Addresses of other schemes (mail, the program's own, any an application registered) never become a
  // request the filter sees; the browser hands them to the system, and the decision is the handler's.
  const auto& p = event.params;
  const std::string url = p.value("url", std::string());
  {
    // Told on the session of the frame that asked, which may be a frame of another site moving the top one.
    std::lock_guard held(mutex_);
    if (p.value("frameId", std::string()) != target_id_) return;
  }
  if (p.value("disposition", std::string()) != "currentTab") return;
  // The page's bridge holds those the browser makes into a document in place until the host decides.
  for (std::string_view local :
       {"http:", "https:", "blob:", "data:", "filesystem:", "about:", "javascript:"}) {
    if (url.starts_with(local)) return;
  }
  (void)navigation_allowed(url);
}

void ChromiumWebView::on_frame_navigated(const DevToolsMessage& event) {
  const auto frame = event.params.value("frame", Json::object());
  const std::string url = frame.value("url", std::string()) + frame.value("urlFragment", std::string());
  std::string shown;
  std::shared_ptr<Browser> browser;
  {
    std::lock_guard held(mutex_);
    if (event.session_id != session_ || frame.contains("parentId")) return;
    const bool decided = std::exchange(decided_in_place_, std::string()) == url;
    if (decided || !made_in_place(url)) {
      url_ = url;
      return;
    }
    shown = url_;
    browser = browser_;
  }
  // A frame of another origin that may move the top document (after a click, or when its sandbox lets it)
  // sends it to such a document without the top document's hold seeing it: it is decided once it shows.
  if (navigation_allowed(url)) {
    std::lock_guard held(mutex_);
    url_ = url;
    return;
  }
  // Refused: the window goes back to the document it showed.
  if (shown.empty()) shown = "about:blank";
  {
    std::lock_guard held(mutex_);
    if (made_in_place(shown)) decided_in_place_ = shown;
  }
  if (browser) browser->post("Page.navigate", {{"url", shown}}, event.session_id);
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
  std::function<std::optional<ResourceResponse>(const ResourceRequest&)> resources;
  std::shared_ptr<Browser> browser;
  bool top_document = false;
  {
    std::lock_guard held(mutex_);
    top_document = p.value("resourceType", std::string()) == "Document" &&
                   p.value("frameId", std::string()) == target_id_ && event.session_id == session_;
    resources = resource_handler_;
    browser = browser_;
  }
  if (!browser) return;
  if (top_document && !navigation_allowed(resource.url)) {
    // No content: the browser keeps the document it shows, where a failed request would put up its error
    // page.
    browser->post("Fetch.fulfillRequest",
                  {{"requestId", request_id}, {"responseCode", 204}, {"responseHeaders", Json::array()}},
                  event.session_id);
    return;
  }
  if (top_document) apply_permissions(resource.url);
  std::optional<ResourceResponse> response = resources ? resources(resource) : std::nullopt;
  if (!response) {
    browser->post("Fetch.continueRequest", {{"requestId", request_id}}, event.session_id);
    return;
  }
  browser->post("Fetch.fulfillRequest",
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
  if (call.is_object() && call.size() == 1 && call.contains("navigate") && call["navigate"].is_string()) {
    // The top document's bridge held a navigation to a document the browser makes in place.
    std::shared_ptr<Browser> browser;
    {
      std::lock_guard held(mutex_);
      auto found = contexts_.find({event.session_id, context_id});
      const bool top = event.session_id == session_ && found != contexts_.end() && found->second.is_default &&
                       found->second.frame_id == target_id_;
      if (!top) return;
      browser = browser_;
    }
    const std::string url = call["navigate"].get<std::string>();
    if (!navigation_allowed(url)) return;
    {
      std::lock_guard held(mutex_);
      decided_in_place_ = url;
    }
    browser->post("Page.navigate", {{"url", url}}, event.session_id);
    return;
  }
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
  std::weak_ptr<Browser> browser;
  {
    std::lock_guard held(mutex_);
    auto found = contexts_.find({event.session_id, context_id});
    message.origin = origin_or_null(found == contexts_.end() ? std::string() : found->second.origin);
    message.main_frame =
        event.session_id == session_ && found != contexts_.end() && found->second.frame_id == target_id_;
    handler = bridge_handler_;
    browser = browser_;
  }
  const int64_t call_id = call["id"].get<int64_t>();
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
  auto browser = this->browser();
  if (!browser) return;
  if (info.value("type", std::string()) == "iframe") {
    {
      std::lock_guard held(mutex_);
      frame_targets_.insert(info.value("targetId", std::string()));
    }
    // A frame of another site runs in a process of its own: it gets the same bridge and interception.
    if (auto ready = set_up_session(browser, child, false); !ready) {
      log::warn(kLog, "couldn't set up a frame {{window: {}, error: {}}}", label_, ready.error().message);
    }
  }
  browser->post("Runtime.runIfWaitingForDebugger", Json::object(), child);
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
  // Only what the user asked for: a request no gesture started (the browser blocks it as a popup) is
  // refused without asking, so a frame cannot send the user anywhere by itself.
  const bool by_the_user = p.value("userGesture", false);
  const auto answer = handler && by_the_user ? handler(request) : NewWindowAnswer::deny;
  std::lock_guard held(mutex_);
  popup_answer_ = answer;
}

void ChromiumWebView::apply_permissions(const std::string& url) {
  std::function<PermissionState(const PermissionRequest&)> handler;
  std::shared_ptr<Browser> browser;
  {
    std::lock_guard held(mutex_);
    handler = permission_handler_;
    browser = browser_;
  }
  const auto origin = base::url_origin(url);
  if (!handler || !origin || !browser) return;
  // The browser asks nobody when a page requests a permission: the program's answers for the document's
  // origin are set before the document loads, and every permission outside its table is refused.
  for (const auto& [kind, name, option] : kPermissionNames) {
    const PermissionState state =
        kind == PermissionKind::unknown ? PermissionState::deny : handler(PermissionRequest{kind, url});
    const char* setting = state == PermissionState::allow  ? "granted"
                          : state == PermissionState::deny ? "denied"
                                                           : "prompt";
    Json descriptor = {{"name", name}};
    if (!option.empty()) descriptor[std::string(option)] = true;
    browser->post("Browser.setPermission",
                  {{"permission", std::move(descriptor)}, {"setting", setting}, {"origin", *origin}});
  }
}

void ChromiumWebView::capture_screenshot() {
  const auto file = *screenshot_dir_ / (label_ + ".png");
  auto browser = this->browser();
  const std::string session = this->session();
  if (!browser) return;
  std::weak_ptr<Browser> weak = browser;
  // A second after the load: the page's first answers from the program have come by then.
  browser->post(
      "Runtime.evaluate",
      {{"expression", "new Promise((resolve) => setTimeout(resolve, 1000))"}, {"awaitPromise", true}},
      session, [weak, file, session](DevToolsResult) {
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
