// A new notification's whole path through the program, as the event stream's connection hands over each
// text frame: reading the message, the item, the seen set at its full 2000 ids, the toast decision with muted
// categories and five focused windows, the toast's document shown through the system's notifier, the tray
// and unread-count scheduling, and the message forwarded to the web UI with its hop to the main thread, which
// runs the event loop meanwhile and hands the event to the window's page. The frames are handled on a thread
// of their own, as the connection's task is, one after the other: once each waiting for the one before to
// reach the page, once back to back. Reports notifications a second and each one's median and
// 99th-percentile time, from the frame's text to the page's delivery.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/event_loop.hpp"
#include "platform/emulated/emulated_platform.hpp"
#include "platform/emulated/menu_tray.hpp"
#include "platform/emulated/webview.hpp"
#include "src/auth/state.hpp"
#include "src/config/runtime_config.hpp"
#include "src/events/events_state.hpp"
#include "src/events/messages.hpp"
#include "src/notify/notify_state.hpp"
#include "src/notify/toast.hpp"
#include "src/os.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/tray/tray_state.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The program's state as the path reads it: notifications on and opted in, three muted categories, five
// windows reporting their routes, a seen set already holding 2000 ids, and the main window's page listening
// to the stream's event as the web UI does.
struct NotifyApp {
  NotifyApp() {
    // As start-up does: without the process's id the system shows none of its toasts.
    (void)system->app_user_model_id().set_for_process(notify::kToastAppId);
    builder.platform({&desktop, &menus});
    prefs::DesktopPrefs prefs;
    prefs.first_run_done = true;
    prefs.notifications_opted_in = true;
    builder.manage(
        std::make_shared<ConfigState>(config::runtime_config_builtin("stable"), prefs,
                                      std::filesystem::temp_directory_path() / "quorvel-notify-bench"));
    builder.manage(auth_state_new());
    builder.manage(std::make_shared<events::EventsState>());
    builder.manage(std::make_shared<notify::NotifyState>());
    builder.manage(std::make_shared<windows::WindowsState>());
    builder.manage(std::make_shared<tray::TrayState>());
    app.emplace(*builder.build(framework::Config{}));
    framework::WindowSettings settings;
    settings.label = "main";
    settings.url = "/";
    (void)app->create_window(std::move(settings));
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

  std::unique_ptr<platform::emulated::EmulatedPlatform> system =
      *platform::emulated::EmulatedPlatform::create({});
  ScopedOs scoped_os{system->platform()};
  framework::Builder builder;
  platform::emulated::EmulatedDesktop desktop;
  platform::emulated::EmulatedMenus menus{desktop};
  std::optional<framework::App> app;
};

// The text frame of a new notification, as the service sends it; threads and categories vary.
std::string frame(int64_t n) {
  static const char* const kCategories[] = {"CHAT_MESSAGE", "MENTION", "TASK_ASSIGNED", "BILLING"};
  return fmt::format(
      R"({{"type":"notification.created","item":{{"id":"0f8fad5b-d9cb-469f-a165-{:012}","category":"{}",)"
      R"("sensitivity":"","title":"Grace & the design team","body":"Can we move the review of the <new> )"
      R"(onboarding flow to Thursday?","deepLink":"/inbox/chat/4821?tab=all","threadId":"thread-{}",)"
      R"("createdAt":"2024-05-01T09:30:00Z","readAt":null,"actions":[{{"id":"reply","label":"Reply",)"
      R"("kind":"REPLY"}},{{"id":"open","label":"Open"}}],"customApp":null,"priority":"high"}}}})",
      n, kCategories[n % 4], n % 97);
}

// Each notification's time, from its frame's text to the page's delivery, as median and 99th percentile.
void report(benchmark::State& state, std::vector<double> ns, double seconds, std::size_t toasts) {
  state.SetIterationTime(seconds);
  std::sort(ns.begin(), ns.end());
  auto percentile = [&](double p) { return ns[static_cast<std::size_t>(p * (ns.size() - 1))]; };
  state.SetItemsProcessed(static_cast<int64_t>(ns.size()));
  state.counters["median_us"] = percentile(0.50) / 1000.0;
  state.counters["p99_us"] = percentile(0.99) / 1000.0;
  // The system keeps an application's latest toasts only: this says that toasts were shown, not how many.
  state.counters["toasts"] = static_cast<double>(toasts);
}

// Hands `kFrames` frames to the program on a thread of its own, as the connection's task does, while the
// main thread runs the event loop; the page's listener stamps each delivery. With `one_at_a_time` each frame
// waits for the previous one's delivery (a measure of the whole path alone, its hop to the main thread
// included); without, the frames follow one another as a connection reading a burst hands them over, and a
// notification's time includes its wait behind those before it.
void run_frames(benchmark::State& state, bool one_at_a_time) {
  constexpr int64_t kFrames = 100'000;
  NotifyApp fixture;
  framework::App& app = *fixture.app;
  auto window = fixture.desktop.window("main");
  std::vector<std::string> frames;
  frames.reserve(kFrames);
  for (int64_t n = 0; n < kFrames; ++n) frames.push_back(frame(n));

  std::atomic<int64_t> delivered{-1};
  std::vector<Clock::time_point> started(kFrames);
  std::vector<Clock::time_point> arrived(kFrames);
  app.loop().run_pending();
  auto listening = window->page().listen(std::string(events::kNotificationEvent), [&](const std::string&) {
    const int64_t n = delivered.load(std::memory_order_relaxed) + 1;
    arrived[static_cast<std::size_t>(n)] = Clock::now();
    delivered.store(n, std::memory_order_release);
  });
  app.loop().run_until([&] { return listening->ready(); });

  std::vector<double> ns(kFrames);
  double seconds = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread connection([&] {
      for (int64_t n = 0; n < kFrames; ++n) {
        started[static_cast<std::size_t>(n)] = Clock::now();
        auto message = base::json_parse_ordered(frames[static_cast<std::size_t>(n)]);
        if (message) events::events_handle_message(app, std::move(*message));
        if (one_at_a_time) {
          while (delivered.load(std::memory_order_acquire) < n) std::this_thread::yield();
        }
      }
      while (delivered.load(std::memory_order_acquire) < kFrames - 1) std::this_thread::yield();
      done = true;
      app.post([] {});  // wakes the loop to see it
    });
    app.loop().run_until([&] { return done.load(); }, std::chrono::minutes(10));
    connection.join();
    for (std::size_t n = 0; n < ns.size(); ++n)
      ns[n] = std::chrono::duration<double, std::nano>(arrived[n] - started[n]).count();
    seconds = std::chrono::duration<double>(arrived.back() - started.front()).count();
  }
  report(state, std::move(ns), seconds, fixture.system->toasts().shown().size());
}

void FrameToToastAndPage(benchmark::State& state) {
  run_frames(state, true);
}
BENCHMARK(FrameToToastAndPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void FramesBackToBackToToastAndPage(benchmark::State& state) {
  run_frames(state, false);
}
BENCHMARK(FramesBackToBackToToastAndPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::bench
