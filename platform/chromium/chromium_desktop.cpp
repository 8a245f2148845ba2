/*
 * Implements the window system on one Chromium process driven over DevTools. create starts a
 * Browser, and adopt hooks its events and its end into the desktop and prepares it. A builder
 * thread then runs the queued jobs, such as page builds and restarts, one at a time, so the
 * browser's event thread never waits on them. Each ChromiumWindow keeps its own state and posts
 * changes to the browser with a deadline, without waiting for answers. A crashed page is rebuilt,
 * and an ended browser is restarted at most three times within a minute. Every monitor query
 * answers from one fixed monitor.
 */
#include "platform/chromium/chromium_desktop.hpp"

#include <cmath>
#include <cstdlib>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/url.hpp"
#include "platform/chromium/chromium_webview.hpp"

namespace quorvel::platform::chromium {

namespace {

using Json = nlohmann::json;

// The fixed values every monitor query here reports; monitor_from_point tests points against its
// position and size.
const Monitor& the_monitor() {
  static const Monitor monitor{"browser", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0};
  return monitor;
}

// Returned by every window call once the window is destroyed, and by create_window while the
// desktop is stopping.
PlatformError gone() {
  return PlatformError{PlatformErrorCode::unavailable, "the window is gone", 0};
}

// lround gives a long, so the floor is 0L; 799.6 becomes 800 and -3.2 becomes 0.
uint32_t pixels(double logical) {
  return static_cast<uint32_t>(std::max(0L, std::lround(logical)));
}

// Restarts of the browser allowed within a minute before the program gives up on it.
constexpr std::size_t kRestartsPerMinute = 3;
constexpr std::string_view kLog = "quorvel_platform::chromium";

// A browser window showing one page. The window's own state (title, visibility, focus, place) is kept here
// and handed to the browser where it has a say, without waiting for it; a headless browser has no window
// manager to ask.
class ChromiumWindow final : public NativeWindow {
 public:
  ChromiumWindow(std::shared_ptr<ChromiumWebView> page, const WindowOptions& options, WindowEventSink sink,
                 std::chrono::milliseconds deadline)
      : page_(std::move(page)),
        options_(options),
        sink_(std::move(sink)),
        deadline_(deadline),
        title_(options.title) {
    size_ = {pixels(options.inner_size.width), pixels(options.inner_size.height)};
    if (options.position)
      position_ = {static_cast<int32_t>(options.position->x), static_cast<int32_t>(options.position->y)};
    visible_ = options.visible;
    focused_ = options.visible && options.focus;
  }
  // Closes the page as well; destroy returns at once when it has already run.
  ~ChromiumWindow() override { (void)destroy(); }

  WebView& webview() override { return *page_; }

  // Hiding is sent as minimizing and showing as the normal state; minimize and unminimize send the
  // same states but set minimized_, so the two flags are kept apart.
  UiResult<void> show() override { return set_state(visible_, true, "normal"); }
  UiResult<void> hide() override { return set_state(visible_, false, "minimized"); }
  UiResult<void> minimize() override { return set_state(minimized_, true, "minimized"); }
  UiResult<void> unminimize() override { return set_state(minimized_, false, "normal"); }
  // The activation is posted with the window deadline and its answer dropped; the focused event
  // goes to the sink only on a change from unfocused.
  UiResult<void> focus() override {
    if (auto ok = usable(); !ok) return ok;
    const bool was = std::exchange(focused_, true);
    if (auto browser = page_->browser(); browser && !page_->target_id().empty())
      browser->post("Target.activateTarget", {{"targetId", page_->target_id()}}, {}, {}, deadline_);
    if (!was && sink_) sink_(NativeWindowEvent::focused);
    return {};
  }
  // Only tells the sink; the window stays usable until destroy is called.
  UiResult<void> request_close() override {
    if (auto ok = usable(); !ok) return ok;
    if (sink_) sink_(NativeWindowEvent::close_requested);
    return {};
  }
  // The page is shut first. The close request is sent only to a live browser, and only when the
  // page was built, since an unbuilt page has no target id. It is posted without a deadline, so it
  // never counts as a time-out.
  UiResult<void> destroy() override {
    if (destroyed_) return {};
    destroyed_ = true;
    page_->shut();
    auto browser = page_->browser();
    if (browser && browser->alive() && !page_->target_id().empty())
      browser->post("Target.closeTarget", {{"targetId", page_->target_id()}});
    return {};
  }

  UiResult<bool> is_visible() const override { return read(visible_); }
  UiResult<bool> is_focused() const override { return read(focused_); }
  UiResult<bool> is_minimized() const override { return read(minimized_); }
  UiResult<std::string> title() const override { return read(title_); }
  UiResult<void> set_title(const std::string& title) override {
    if (auto ok = usable(); !ok) return ok;
    title_ = title;
    return {};
  }
  UiResult<PhysicalPosition> outer_position() const override { return read(position_); }
  UiResult<void> set_outer_position(PhysicalPosition position) override {
    if (auto ok = usable(); !ok) return ok;
    position_ = position;
    send_bounds({{"left", position.x}, {"top", position.y}});
    return {};
  }
  UiResult<PhysicalSize> inner_size() const override { return read(size_); }
  // Reports the inner size, as no frame around the page is known.
  UiResult<PhysicalSize> outer_size() const override { return read(size_); }
  // Min 400.0 and max 1200.0: a width of 300 becomes 400 and 1500 becomes 1200. The clamped size
  // is stored and sent, and the call succeeds even when there is no browser yet.
  UiResult<void> set_inner_size(PhysicalSize size) override {
    if (auto ok = usable(); !ok) return ok;
    // The low bound is applied first, so a max below the min wins.
    auto clamp = [](uint32_t value, std::optional<double> low, std::optional<double> high) {
      if (low) value = std::max(value, pixels(*low));
      if (high) value = std::min(value, pixels(*high));
      return value;
    };
    const auto& min = options_.min_inner_size;
    const auto& max = options_.max_inner_size;
    size_.width = clamp(size.width, min ? std::optional(min->width) : std::nullopt,
                        max ? std::optional(max->width) : std::nullopt);
    size_.height = clamp(size.height, min ? std::optional(min->height) : std::nullopt,
                         max ? std::optional(max->height) : std::nullopt);
    send_bounds({{"width", size_.width}, {"height", size_.height}});
    return {};
  }
  UiResult<double> scale_factor() const override { return read(1.0); }
  UiResult<std::optional<Monitor>> current_monitor() const override {
    return read(std::optional<Monitor>(the_monitor()));
  }
  // The icon is accepted and dropped, provided the window is not destroyed.
  UiResult<void> set_overlay_icon(std::optional<Image>) override { return usable(); }

 private:
  UiResult<void> usable() const {
    if (destroyed_) return std::unexpected(gone());
    return {};
  }
  // A copy of the stored value, or the gone error once destroyed.
  template <class T>
  UiResult<T> read(const T& value) const {
    if (auto ok = usable(); !ok) return std::unexpected(ok.error());
    return value;
  }
  UiResult<void> set_state(bool& flag, bool value, const char* window_state) {
    if (auto ok = usable(); !ok) return ok;
    flag = value;
    send_bounds({{"windowState", window_state}});
    return {};
  }
  // Takes two steps: the answer to getWindowForTarget carries the window id, and its callback then
  // posts the bounds. The callback holds the browser weakly because it is stored in that browser's
  // pending requests and would otherwise keep it alive. It copies the deadline instead of
  // capturing this, so it still works after the window is gone.
  void send_bounds(Json bounds) {
    auto browser = page_->browser();
    const std::string target = page_->target_id();
    if (!browser || target.empty()) return;  // the page is being built; it starts from its options
    // A window that is not in the normal state takes no place or size.
    if (!bounds.contains("windowState")) bounds["windowState"] = "normal";
    std::weak_ptr<Browser> weak = browser;
    browser->post(
        "Browser.getWindowForTarget", {{"targetId", target}}, {},
        [weak, bounds = std::move(bounds), deadline = deadline_](DevToolsResult window) {
          auto browser = weak.lock();
          // A failed lookup or an ended browser drops the bounds; a missing windowId is sent as 0.
          if (!window || !browser) return;
          browser->post("Browser.setWindowBounds",
                        {{"windowId", window->value("windowId", 0)}, {"bounds", bounds}}, {}, {}, deadline);
        },
        deadline_);
  }

  std::shared_ptr<ChromiumWebView> page_;
  const WindowOptions options_;
  WindowEventSink sink_;
  const std::chrono::milliseconds deadline_;
  // destroyed_ guards every call through usable(). The other fields are the window's own record,
  // which reads return without asking the browser.
  bool destroyed_ = false;
  bool visible_ = false;
  bool minimized_ = false;
  bool focused_ = false;
  std::string title_;
  PhysicalPosition position_;
  PhysicalSize size_;
};

}  // namespace

// adopt registers handlers that capture the raw desktop pointer, so the builder thread starts only
// after it succeeds. On failure the desktop is destroyed with no thread to join.
std::expected<std::unique_ptr<ChromiumDesktop>, PlatformError> ChromiumDesktop::create(
    ChromiumOptions options) {
  auto browser = Browser::start(options.browser);
  if (!browser) return std::unexpected(browser.error());
  std::unique_ptr<ChromiumDesktop> desktop(new ChromiumDesktop());
  desktop->options_ = std::move(options);
  if (auto adopted = desktop->adopt(std::move(*browser)); !adopted) return std::unexpected(adopted.error());
  desktop->builder_ = std::thread([raw = desktop.get()] { raw->builder_loop(); });
  return desktop;
}

// Once stopping_ is set, schedule drops jobs and the builder returns, leaving queued jobs unrun.
// The thread is joined before the handlers, which capture this, are cleared.
ChromiumDesktop::~ChromiumDesktop() {
  {
    std::lock_guard held(mutex_);
    stopping_ = true;
  }
  jobs_changed_.notify_all();
  if (builder_.joinable()) builder_.join();
  if (auto browser = this->browser()) {
    browser->on_events("", {});
    browser->on_closed({});
  }
}

// The handlers are set before the calls so that discovered targets reach on_browser_event.
// browser_ is replaced only at the end. Until then, a close of this browser is ignored by
// on_browser_closed, and failing calls leave the old browser in place.
UiResult<void> ChromiumDesktop::adopt(std::shared_ptr<Browser> browser) {
  // Windows the pages open show up here, related to their opener or not (a link with noopener).
  browser->on_events("", [this](const DevToolsMessage& event) { on_browser_event(event); });
  std::weak_ptr<Browser> weak = browser;
  browser->on_closed([this, weak](const std::string& reason) {
    if (auto gone = weak.lock()) on_browser_closed(gone, reason);
  });
  // Each failed setup call aborts adopt with its error.
  if (auto discover = browser->call("Target.setDiscoverTargets", {{"discover", true}}); !discover)
    return std::unexpected(discover.error());
  // Pages save nothing by themselves: the program's own save command is the way to write a file.
  if (auto denied =
          browser->call("Browser.setDownloadBehavior", {{"behavior", "deny"}, {"eventsEnabled", true}});
      !denied)
    return std::unexpected(denied.error());
  // The tab the browser opens at start belongs to no window.
  if (auto targets = browser->call("Target.getTargets"); targets) {
    // Every page target open at this point is closed without waiting; a failed getTargets is
    // ignored.
    for (const auto& info : targets->value("targetInfos", Json::array())) {
      if (info.value("type", std::string()) == "page")
        browser->post("Target.closeTarget", {{"targetId", info.value("targetId", std::string())}});
    }
  }
  std::lock_guard held(mutex_);
  browser_ = std::move(browser);
  return {};
}

// The copy stays usable after a restart replaces browser_.
std::shared_ptr<Browser> ChromiumDesktop::browser() const {
  std::lock_guard held(mutex_);
  return browser_;
}

// Expired and shut pages are skipped. The copy lets callers work without the lock, which
// build_page and schedule take again.
std::vector<std::shared_ptr<ChromiumWebView>> ChromiumDesktop::live_pages() const {
  std::vector<std::shared_ptr<ChromiumWebView>> pages;
  std::lock_guard held(mutex_);
  for (const auto& [name, weak] : pages_) {
    if (auto page = weak.lock(); page && !page->is_shut()) pages.push_back(std::move(page));
  }
  return pages;
}

// Runs on the browser's event thread.
void ChromiumDesktop::on_browser_event(const DevToolsMessage& event) {
  const auto& p = event.params;
  if (event.method == "Target.targetCreated") {
    const auto info = p.value("targetInfo", Json::object());
    const std::string opener = info.value("openerId", std::string());
    // Only pages with an opener are checked. One whose opener belongs to no live page is left
    // open.
    if (info.value("type", std::string()) != "page" || opener.empty()) return;
    // A window a page opened: it lives only when the page's own request for it was allowed.
    for (const auto& page : live_pages()) {
      if (!page->owns_target(opener)) continue;
      if (!page->takes_popup()) {
        if (auto browser = this->browser())
          browser->post("Target.closeTarget", {{"targetId", info.value("targetId", std::string())}});
      }
      return;
    }
  } else if (event.method == "Target.targetCrashed") {
    const std::string target = p.value("targetId", std::string());
    for (const auto& page : live_pages()) {
      if (page->target_id() != target) continue;
      log::warn(kLog, "a page crashed; building it again {{status: {}}}", p.value("status", std::string()));
      std::weak_ptr<ChromiumWebView> weak = page;
      schedule([this, weak] {
        if (auto page = weak.lock()) build_page(page);
      });
      return;
    }
  } else if (event.method == "Browser.downloadWillBegin") {
    // Only the origin is logged, or "null" when the url yields none.
    log::warn(kLog, "a page's download was refused {{origin: {}}}",
              base::url_origin(p.value("url", std::string())).value_or("null"));
  }
}

// Ends from a replaced browser, or during shutdown, are ignored.
void ChromiumDesktop::on_browser_closed(const std::shared_ptr<Browser>& browser, const std::string& reason) {
  {
    std::lock_guard held(mutex_);
    if (stopping_ || browser != browser_) return;
  }
  schedule([this, reason] { restart(reason); });
}

// A sliding minute: restarts at 0s, 20s and 40s make a restart at 50s give up. At 70s the 0s entry
// is older than a minute and is erased, so it goes ahead. A failed start or adopt queues another
// restart, which also counts, so the fourth attempt within a minute gives up.
void ChromiumDesktop::restart(const std::string& reason) {
  const auto now = std::chrono::steady_clock::now();
  bool give_up = false;
  {
    std::lock_guard held(mutex_);
    std::erase_if(restarts_, [&](auto at) { return now - at > std::chrono::minutes(1); });
    give_up = restarts_.size() >= kRestartsPerMinute;
    if (!give_up) restarts_.push_back(now);
  }
  if (give_up) {
    log::error(kLog, "the browser keeps ending; giving up on it {{reason: {}}}", reason);
    if (options_.on_browser_lost) {
      options_.on_browser_lost(reason);
    } else {
      base::fatal("the browser that shows the program's windows keeps ending (" + reason + ")");
    }
    return;
  }
  log::warn(kLog, "the browser ended; starting it again {{reason: {}}}", reason);
  auto started = Browser::start(options_.browser);
  if (!started) {
    schedule([this, next = started.error().message] { restart(next); });
    return;
  }
  if (auto adopted = adopt(*started); !adopted) {
    schedule([this, next = adopted.error().message] { restart(next); });
    return;
  }
  // Every live page is built again on the new browser.
  for (const auto& page : live_pages()) build_page(page);
}

void ChromiumDesktop::build_page(const std::shared_ptr<ChromiumWebView>& page) {
  if (page->is_shut()) return;
  auto browser = this->browser();
  // A dead browser builds nothing, and the restart's loop builds the page later.
  if (!browser || !browser->alive()) return;  // the restart builds it
  // An error is logged only if the page was not shut while it was being built.
  if (auto built = page->build(browser); !built && !page->is_shut())
    log::warn(kLog, "couldn't build a window's page {{error: {}}}", built.error().message);
}

void ChromiumDesktop::schedule(std::function<void()> job) {
  {
    std::lock_guard held(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  jobs_changed_.notify_all();
}

// A job runs outside the lock, so it may call schedule itself. Jobs still queued at stop are
// dropped.
void ChromiumDesktop::builder_loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock held(mutex_);
      jobs_changed_.wait(held, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

// The window is returned before its page is built. Until then, window calls only store state,
// since send_bounds stops at the empty target id. A second window with the same name replaces the
// first in pages_, and expired entries are pruned here.
UiResult<std::unique_ptr<NativeWindow>> ChromiumDesktop::create_window(const WindowOptions& options,
                                                                       WindowEventSink sink) {
  Json params = {{"url", "about:blank"},
                 {"newWindow", true},
                 {"background", !options.focus},
                 {"width", pixels(options.inner_size.width)},
                 {"height", pixels(options.inner_size.height)}};
  if (options.position) {
    params["left"] = static_cast<int>(options.position->x);
    params["top"] = static_cast<int>(options.position->y);
  }
  auto page = std::make_shared<ChromiumWebView>(options.name, std::move(params), options_.screenshot_dir,
                                                options_.console);
  {
    std::lock_guard held(mutex_);
    if (stopping_) return std::unexpected(gone());
    std::erase_if(pages_, [](const auto& entry) { return entry.second.expired(); });
    pages_[options.name] = page;
  }
  std::weak_ptr<ChromiumWebView> weak = page;
  schedule([this, weak] {
    if (auto page = weak.lock()) build_page(page);
  });
  return std::unique_ptr<NativeWindow>(
      std::make_unique<ChromiumWindow>(std::move(page), options, std::move(sink), options_.window_deadline));
}

// Unlike live_pages, a shut but still referenced page is returned.
std::shared_ptr<ChromiumWebView> ChromiumDesktop::page(std::string_view name) const {
  std::lock_guard held(mutex_);
  auto found = pages_.find(name);
  return found == pages_.end() ? nullptr : found->second.lock();
}

std::vector<Monitor> ChromiumDesktop::monitors() const {
  return {the_monitor()};
}
std::optional<Monitor> ChromiumDesktop::primary_monitor() const {
  return the_monitor();
}
// The bounds are half-open: with a 1920 width, x 1919 is inside and x 1920 is not. The widening
// avoids overflow on the sum.
std::optional<Monitor> ChromiumDesktop::monitor_from_point(PhysicalPosition point) const {
  const auto& m = the_monitor();
  const bool inside = point.x >= m.position.x && point.y >= m.position.y &&
                      point.x < m.position.x + static_cast<int64_t>(m.size.width) &&
                      point.y < m.position.y + static_cast<int64_t>(m.size.height);
  return inside ? std::optional(m) : std::nullopt;
}
UiResult<PhysicalPosition> ChromiumDesktop::cursor_position() const {
  // The centre of the fixed 1920x1080 monitor.
  return PhysicalPosition{960, 540};
}

ChromiumOptions chromium_options_for(const std::filesystem::path& local_app_data,
                                     std::vector<std::string> allowed_hosts) {
  ChromiumOptions options;
  options.browser.profile = local_app_data / "browser";
  options.browser.allowed_hosts = std::move(allowed_hosts);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Headless unless DISPLAY or WAYLAND_DISPLAY is set and non-empty; DISPLAY set to "" alone still
  // gives headless.
  options.browser.headless = !(display && *display) && !(wayland && *wayland);
  if (const char* dir = std::getenv("QUORVEL_SCREENSHOT_DIR"); dir && *dir) options.screenshot_dir = dir;
  return options;
}

}  // namespace quorvel::platform::chromium
