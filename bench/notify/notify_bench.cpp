// The notification path's work per new notification on one thread: reading the message's item, the seen
// set at its full 2000 ids, the toast decision with muted categories and five focused windows, the toast's
// description and its document. Reports the throughput and each notification's median and 99th-percentile
// time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "platform/emulated/menu_tray.hpp"
#include "platform/emulated/webview.hpp"
#include "src/config/runtime_config.hpp"
#include "src/notify/decisions.hpp"
#include "src/notify/item.hpp"
#include "src/notify/notify_state.hpp"
#include "src/notify/toast.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::bench {
namespace {

// An application with the state the decision reads: notifications on and opted in, three muted categories,
// five windows reporting their routes, and a seen set already holding 2000 ids.
struct NotifyApp {
  NotifyApp() {
    builder.platform({&desktop, &menus});
    prefs::DesktopPrefs prefs;
    prefs.first_run_done = true;
    prefs.notifications_opted_in = true;
    builder.manage(
        std::make_shared<ConfigState>(config::runtime_config_builtin("stable"), prefs,
                                      std::filesystem::temp_directory_path() / "quorvel-notify-bench"));
    builder.manage(std::make_shared<notify::NotifyState>());
    builder.manage(std::make_shared<windows::WindowsState>());
    app.emplace(*builder.build(framework::Config{}));
    auto& state = app->state<notify::NotifyState>();
    state.prefs.lock()->muted = {"BILLING", "SYSTEM", "AGENT_RUN_COMPLETED"};
    auto focus = state.focus.lock();
    for (int i = 0; i < 5; ++i) {
      const std::string label = i == 0 ? "main" : "popout-" + std::to_string(i);
      (*focus)[label] = {"/inbox/other-" + std::to_string(i) + "?tab=all", i % 2 == 0, "t-other", label};
    }
    for (int i = 0; i < 2000; ++i) notify::notify_mark_seen(state, "old-" + std::to_string(i));
  }
  ~NotifyApp() { app->shutdown(); }

  framework::Builder builder;
  platform::emulated::EmulatedDesktop desktop;
  platform::emulated::EmulatedMenus menus{desktop};
  std::optional<framework::App> app;
};

base::OrderedJson message_item(int n) {
  return base::OrderedJson::parse(
      R"({"id":"0f8fad5b-d9cb-469f-a165-)" + std::to_string(100000000000 + n) +
      R"(","category":"CHAT_MESSAGE","sensitivity":"","title":"Grace & the design team",
    "body":"Can we move the review of the <new> onboarding flow to Thursday?","deepLink":"/inbox/chat/4821?tab=all",
    "threadId":"thread-4821","createdAt":"2024-05-01T09:30:00Z","readAt":null,
    "actions":[{"id":"reply","label":"Reply","kind":"REPLY"},{"id":"open","label":"Open"}],
    "customApp":null,"priority":"high"})");
}

void PerNotification(benchmark::State& state) {
  NotifyApp fixture;
  const framework::App& app = *fixture.app;
  auto& notify_state = app.state<notify::NotifyState>();
  constexpr int kDistinct = 4096;
  std::vector<base::OrderedJson> items;
  for (int i = 0; i < kDistinct; ++i) items.push_back(message_item(i));

  std::vector<double> ns;
  ns.reserve(200000);
  std::size_t bytes = 0;
  int64_t n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto item = notify::item_from_value(items[static_cast<std::size_t>(n % kDistinct)]);
    const bool fresh = notify::notify_mark_seen(notify_state, "n-" + std::to_string(n));
    const bool toast = notify::notify_should_toast(app, *item);
    const notify::ToastSpec document = notify::notify_toast_spec(*item);
    const std::string xml = notify::toast_xml(document);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(fresh);
    benchmark::DoNotOptimize(toast);
    bytes += xml.size();
    ns.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    ++n;
  }
  std::sort(ns.begin(), ns.end());
  auto percentile = [&](double p) {
    return ns.empty() ? 0.0 : ns[static_cast<std::size_t>(p * (ns.size() - 1))];
  };
  state.SetItemsProcessed(state.iterations());
  state.counters["median_us"] = percentile(0.50) / 1000.0;
  state.counters["p99_us"] = percentile(0.99) / 1000.0;
  state.counters["xml_bytes"] = static_cast<double>(bytes) / static_cast<double>(std::max<int64_t>(n, 1));
}
BENCHMARK(PerNotification)->Iterations(200000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvel::bench
