#include "src/tray/tray.hpp"

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "src/notify/notify_state.hpp"
#include "src/tray/badge.hpp"

namespace quorvel::tray {

namespace {

constexpr std::string_view kLogTarget = "quorvel_desktop_lib::tray";
constexpr base::nanoseconds kRefreshInterval = std::chrono::seconds(1);

std::string tray_tooltip(uint32_t count) {
  if (count == 0) return std::string(kTrayTooltip);
  if (count == 1) return "Quorvel — 1 unread";
  return fmt::format("Quorvel — {} unread", count);
}

// The tray picture for `count`: the base icon itself, or a copy with the badge in its bottom-right corner
// (a square icon only; another shape is shown unmarked).
framework::Image tray_picture(framework::Image picture, uint32_t count) {
  if (count == 0 || picture.width != picture.height) return picture;
  const float side = static_cast<float>(picture.width);
  const float r = 0.32f * side;
  const float centre = side - r - 0.5f;
  badge_render(picture.rgba, picture.width, centre, centre, r, badge_label(count));
  return picture;
}

void set_tooltip(const framework::App& app, const framework::TrayIcon& icon, uint32_t count) {
  std::string tooltip = tray_tooltip(count);
  if (!icon.set_tooltip(tooltip)) return;
  {
    auto shown = tray_state(app).shown_tooltip.lock();
    if (*shown == tooltip) return;
    *shown = tooltip;
  }
  log::info(kLogTarget, "tray tooltip set to {}", tooltip);
}

}  // namespace

TrayState& tray_state(const framework::App& app) {
  return app.state<TrayState>();
}

std::optional<framework::Image> tray_default_base_icon(const framework::App& app) {
  return app.config().default_window_icon;
}

void tray_request_refresh(const framework::App& app) {
  TrayState& tray = tray_state(app);
  const std::optional<base::Instant> last = *tray.last_refresh.lock();
  base::nanoseconds wait{0};
  if (last) {
    const auto since = base::mono_now() - *last;
    if (since < kRefreshInterval) wait = kRefreshInterval - since;
  }
  if (wait <= base::nanoseconds{0}) {
    tray_refresh(app);
    return;
  }
  // One delayed refresh at a time: it reads the state when it runs, so it shows every request made before.
  if (tray.refresh_pending.exchange(true)) return;
  app.runtime().spawn([app, wait]() -> runtime::asio::awaitable<void> {
    co_await runtime::sleep(wait);
    tray_state(app).refresh_pending.store(false);
    tray_refresh(app);
  });
}

void tray_refresh(const framework::App& app) {
  TrayState& tray = tray_state(app);
  *tray.last_refresh.lock() = base::mono_now();
  auto icon = app.tray_by_id(kTrayIconId);
  if (!icon) return;

  const uint32_t count = app.state<notify::NotifyState>().unread.load();
  if (auto menu = tray_build_menu(app)) (void)icon->set_menu(std::move(*menu));

  // Copied into a plain image: g++ 12 mistakes a copied optional image for an uninitialised one.
  framework::Image base;
  bool has_base = false;
  {
    auto held = tray.base_icon.lock();
    if (held->has_value()) {
      base = **held;
      has_base = true;
    }
  }
  if (has_base) (void)icon->set_icon(tray_picture(std::move(base), count));
  set_tooltip(app, *icon, count);
}

}  // namespace quorvel::tray
