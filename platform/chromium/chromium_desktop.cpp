#include "platform/chromium/chromium_desktop.hpp"

#include <cmath>
#include <cstdlib>

#include "platform/chromium/chromium_webview.hpp"

namespace quorvel::platform::chromium {

namespace {

using Json = nlohmann::json;

const Monitor& the_monitor() {
  static const Monitor monitor{"browser", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0};
  return monitor;
}

PlatformError gone() {
  return PlatformError{PlatformErrorCode::unavailable, "the window is gone", 0};
}

uint32_t pixels(double logical) {
  return static_cast<uint32_t>(std::max(0L, std::lround(logical)));
}

// A browser window showing one page. The window's own state (title, visibility, focus, place) is kept here
// and handed to the browser where it has a say; a headless browser has no window manager to ask.
class ChromiumWindow final : public NativeWindow {
 public:
  ChromiumWindow(std::shared_ptr<ChromiumWebView> page, const WindowOptions& options, WindowEventSink sink)
      : page_(std::move(page)), options_(options), sink_(std::move(sink)), title_(options.title) {
    size_ = {pixels(options.inner_size.width), pixels(options.inner_size.height)};
    if (options.position)
      position_ = {static_cast<int32_t>(options.position->x), static_cast<int32_t>(options.position->y)};
    visible_ = options.visible;
    focused_ = options.visible && options.focus;
  }
  ~ChromiumWindow() override { (void)destroy(); }

  WebView& webview() override { return *page_; }

  UiResult<void> show() override { return set_state(visible_, true, "normal"); }
  UiResult<void> hide() override { return set_state(visible_, false, "minimized"); }
  UiResult<void> minimize() override { return set_state(minimized_, true, "minimized"); }
  UiResult<void> unminimize() override { return set_state(minimized_, false, "normal"); }
  UiResult<void> focus() override {
    if (auto ok = usable(); !ok) return ok;
    auto done = page_->browser().call("Target.activateTarget", {{"targetId", page_->target_id()}});
    if (!done) return std::unexpected(done.error());
    const bool was = std::exchange(focused_, true);
    if (!was && sink_) sink_(NativeWindowEvent::focused);
    return {};
  }
  UiResult<void> request_close() override {
    if (auto ok = usable(); !ok) return ok;
    if (sink_) sink_(NativeWindowEvent::close_requested);
    return {};
  }
  UiResult<void> destroy() override {
    if (destroyed_) return {};
    destroyed_ = true;
    page_->shut();
    if (page_->browser().alive())
      page_->browser().post("Target.closeTarget", {{"targetId", page_->target_id()}});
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
    return bounds({{"left", position.x}, {"top", position.y}});
  }
  UiResult<PhysicalSize> inner_size() const override { return read(size_); }
  UiResult<PhysicalSize> outer_size() const override { return read(size_); }
  UiResult<void> set_inner_size(PhysicalSize size) override {
    if (auto ok = usable(); !ok) return ok;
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
    return bounds({{"width", size_.width}, {"height", size_.height}});
  }
  UiResult<double> scale_factor() const override { return read(1.0); }
  UiResult<std::optional<Monitor>> current_monitor() const override {
    return read(std::optional<Monitor>(the_monitor()));
  }
  UiResult<void> set_overlay_icon(std::optional<Image>) override { return usable(); }

 private:
  UiResult<void> usable() const {
    if (destroyed_) return std::unexpected(gone());
    if (!page_->browser().alive())
      return std::unexpected(PlatformError{PlatformErrorCode::unavailable, "the browser has ended", 0});
    return {};
  }
  template <class T>
  UiResult<T> read(const T& value) const {
    if (auto ok = usable(); !ok) return std::unexpected(ok.error());
    return value;
  }
  UiResult<void> set_state(bool& flag, bool value, const char* window_state) {
    if (auto ok = usable(); !ok) return ok;
    flag = value;
    return bounds({{"windowState", window_state}});
  }
  UiResult<void> bounds(Json bounds) {
    auto window = page_->browser().call("Browser.getWindowForTarget", {{"targetId", page_->target_id()}});
    if (!window) return std::unexpected(window.error());
    // A window that is not in the normal state takes no place or size.
    if (!bounds.contains("windowState")) bounds["windowState"] = "normal";
    auto done = page_->browser().call("Browser.setWindowBounds",
                                      {{"windowId", window->value("windowId", 0)}, {"bounds", bounds}});
    if (!done) return std::unexpected(done.error());
    return {};
  }

  std::shared_ptr<ChromiumWebView> page_;
  const WindowOptions options_;
  WindowEventSink sink_;
  bool destroyed_ = false;
  bool visible_ = false;
  bool minimized_ = false;
  bool focused_ = false;
  std::string title_;
  PhysicalPosition position_;
  PhysicalSize size_;
};

}  // namespace

std::expected<std::unique_ptr<ChromiumDesktop>, PlatformError> ChromiumDesktop::create(
    ChromiumOptions options) {
  auto browser = Browser::start(options.browser);
  if (!browser) return std::unexpected(browser.error());
  std::unique_ptr<ChromiumDesktop> desktop(new ChromiumDesktop());
  desktop->options_ = std::move(options);
  desktop->browser_ = std::move(*browser);
  // Windows the pages open show up here, related to their opener or not (a link with noopener).
  auto* raw = desktop.get();
  desktop->browser_->on_events("", [raw](const DevToolsMessage& event) { raw->on_browser_event(event); });
  if (auto discover = desktop->browser_->call("Target.setDiscoverTargets", {{"discover", true}}); !discover)
    return std::unexpected(discover.error());
  return desktop;
}

ChromiumDesktop::~ChromiumDesktop() {
  browser_->on_events("", {});
}

void ChromiumDesktop::on_browser_event(const DevToolsMessage& event) {
  if (event.method != "Target.targetCreated" && event.method != "Target.targetInfoChanged") return;
  const auto info = event.params.value("targetInfo", Json::object());
  if (info.value("type", std::string()) != "page") return;
  const std::string url = info.value("url", std::string());
  std::vector<std::shared_ptr<ChromiumWebView>> pages;
  {
    std::lock_guard held(mutex_);
    for (const auto& [name, weak] : pages_) {
      if (auto page = weak.lock()) pages.push_back(std::move(page));
    }
  }
  for (const auto& page : pages) {
    if (page->refuses_popup(url)) {
      browser_->post("Target.closeTarget", {{"targetId", info.value("targetId", std::string())}});
      return;
    }
  }
}

UiResult<std::unique_ptr<NativeWindow>> ChromiumDesktop::create_window(const WindowOptions& options,
                                                                       WindowEventSink sink) {
  if (!browser_->alive())
    return std::unexpected(PlatformError{PlatformErrorCode::unavailable, "the browser has ended", 0});
  Json params = {{"url", "about:blank"},
                 {"newWindow", true},
                 {"background", !options.focus},
                 {"width", pixels(options.inner_size.width)},
                 {"height", pixels(options.inner_size.height)}};
  if (options.position) {
    params["left"] = static_cast<int>(options.position->x);
    params["top"] = static_cast<int>(options.position->y);
  }
  auto created = browser_->call("Target.createTarget", params);
  if (!created) return std::unexpected(created.error());
  auto page =
      std::make_shared<ChromiumWebView>(browser_, options.name, created->value("targetId", std::string()),
                                        options_.screenshot_dir, options_.console);
  if (auto attached = page->attach(); !attached) {
    page->shut();
    browser_->post("Target.closeTarget", {{"targetId", page->target_id()}});
    return std::unexpected(attached.error());
  }
  {
    std::lock_guard held(mutex_);
    std::erase_if(pages_, [](const auto& entry) { return entry.second.expired(); });
    pages_[options.name] = page;
  }
  return std::unique_ptr<NativeWindow>(
      std::make_unique<ChromiumWindow>(std::move(page), options, std::move(sink)));
}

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
std::optional<Monitor> ChromiumDesktop::monitor_from_point(PhysicalPosition point) const {
  const auto& m = the_monitor();
  const bool inside = point.x >= m.position.x && point.y >= m.position.y &&
                      point.x < m.position.x + static_cast<int64_t>(m.size.width) &&
                      point.y < m.position.y + static_cast<int64_t>(m.size.height);
  return inside ? std::optional(m) : std::nullopt;
}
UiResult<PhysicalPosition> ChromiumDesktop::cursor_position() const {
  return PhysicalPosition{960, 540};
}

ChromiumOptions chromium_options_for(const std::filesystem::path& local_app_data) {
  ChromiumOptions options;
  options.browser.profile = local_app_data / "browser";
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  options.browser.headless = !(display && *display) && !(wayland && *wayland);
  if (const char* dir = std::getenv("QUORVEL_SCREENSHOT_DIR"); dir && *dir) options.screenshot_dir = dir;
  return options;
}

}  // namespace quorvel::platform::chromium
