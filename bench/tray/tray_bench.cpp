// The tray's work on every unread change: drawing the badge (the 32 x 32 taskbar badge and the tray picture
// at the common icon sizes) and a whole tray refresh (menu, picture, tooltip) on the emulated desktop.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "platform/emulated/menu_tray.hpp"
#include "platform/emulated/webview.hpp"
#include "src/auth/state.hpp"
#include "src/config/runtime_config.hpp"
#include "src/notify/notify_state.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/tray/badge.hpp"
#include "src/tray/tray.hpp"

namespace quorvel::bench {
namespace {

std::vector<uint8_t> icon_pixels(uint32_t side) {
  std::vector<uint8_t> rgba(static_cast<size_t>(side) * side * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7);
  return rgba;
}

void BadgeRenderTaskbar(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<uint8_t> rgba(32 * 32 * 4, 0);
    tray::badge_render(rgba, 32, 16, 16, 15,
                       tray::badge_label(static_cast<uint32_t>(state.iterations() % 20)));
    benchmark::DoNotOptimize(rgba.data());
  }
}
BENCHMARK(BadgeRenderTaskbar);

void BadgeRenderTray(benchmark::State& state) {
  const auto side = static_cast<uint32_t>(state.range(0));
  const auto base = icon_pixels(side);
  const float r = 0.32f * static_cast<float>(side);
  const float centre = static_cast<float>(side) - r - 0.5f;
  for (auto _ : state) {
    std::vector<uint8_t> rgba = base;
    tray::badge_render(rgba, side, centre, centre, r, "9+");
    benchmark::DoNotOptimize(rgba.data());
  }
}
BENCHMARK(BadgeRenderTray)->Arg(16)->Arg(32)->Arg(64)->Arg(128);

// An application with the tray icon and the state a refresh reads: signed in, five recent notifications.
struct TrayApp {
  TrayApp() {
    folder = std::filesystem::temp_directory_path() / "quorvel-tray-bench";
    builder.platform({&desktop, &menus});
    builder.manage(std::make_shared<ConfigState>(config::runtime_config_builtin("stable"),
                                                 prefs::DesktopPrefs{}, folder / "prefs.json"));
    builder.manage(auth_state_new());
    builder.manage(std::make_shared<notify::NotifyState>());
    builder.manage(std::make_shared<tray::TrayState>());
    framework::Config config;
    config.product_name = "Quorvel";
    config.default_window_icon = framework::Image{32, 32, icon_pixels(32)};
    app.emplace(*builder.build(config));
    auth_state(*app).signed_in.set(true);
    *app->state<tray::TrayState>().base_icon.lock() = tray::tray_default_base_icon(*app);
    *app->state<notify::NotifyState>().latest.lock() = {
        {"n5", "A reply in #design about the new onboarding flow and its second step"},
        {"n4", "Invoice 2041 was approved"},
        {"n3", "Dana mentioned you"},
        {"n2", "Weekly report is ready"},
        {"n1", "Call from +1 555 0100"}};
    framework::TrayIconSettings settings;
    settings.id = "quorvel";
    settings.icon = tray::tray_default_base_icon(*app);
    settings.tooltip = "Quorvel";
    settings.menu = *tray::tray_build_menu(*app);
    (void)app->create_tray_icon(std::move(settings));
  }
  ~TrayApp() {
    app->shutdown();
    std::filesystem::remove_all(folder);
  }

  platform::emulated::EmulatedDesktop desktop;
  platform::emulated::EmulatedMenus menus{desktop};
  framework::Builder builder;
  std::optional<framework::App> app;
  std::filesystem::path folder;
};

void TrayRefresh(benchmark::State& state) {
  TrayApp tray_app;
  // A steady count: the badge is drawn and the menu rebuilt on every refresh all the same, while the
  // tooltip's log line is written once rather than on every iteration.
  tray_app.app->state<notify::NotifyState>().unread = 12;
  for (auto _ : state) tray::tray_refresh(*tray_app.app);
}
BENCHMARK(TrayRefresh);

}  // namespace
}  // namespace quorvel::bench
