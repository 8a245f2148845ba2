#include "src/startup/run.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "base/clock.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "context/app_context.hpp"
#include "context/framework_hooks.hpp"
#include "framework/builder.hpp"
#include "framework/facilities/basics.hpp"
#include "framework/facilities/clipboard.hpp"
#include "framework/facilities/deep_link.hpp"
#include "framework/facilities/dialogs.hpp"
#include "framework/facilities/global_shortcut.hpp"
#include "framework/facilities/launch_at_login.hpp"
#include "framework/facilities/opener.hpp"
#include "framework/facilities/single_instance.hpp"
#include "framework/facilities/updater.hpp"
#include "framework/facilities/window_state.hpp"
#include "platform/emulated/emulated_platform.hpp"
#include "platform/emulated/icon.hpp"
#include "src/auth/state.hpp"
#include "src/commands/dispatch.hpp"
#include "src/config/app_data.hpp"
#include "src/config/csp_rewrite.hpp"
#include "src/config/policy.hpp"
#include "src/deep_links/deep_links.hpp"
#include "src/drive/drive_state.hpp"
#include "src/events/events_state.hpp"
#include "src/files/files_state.hpp"
#include "src/lifecycle/lifecycle.hpp"
#include "src/menu/actions.hpp"
#include "src/menu/menu_state.hpp"
#include "src/notify/notify_state.hpp"
#include "src/os.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/setup/setup.hpp"
#include "src/tray/badge.hpp"
#include "src/tray/tray.hpp"
#include "src/tray/tray_state.hpp"
#include "src/updater/fetch.hpp"
#include "src/updater/updater_state.hpp"
#include "src/windows/quickchat.hpp"
#include "src/windows/window_events.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::startup {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

std::optional<base::Instant> start_instant;

// Builds the context on a thread with an 8 MiB stack: its tables are large, and the main thread's own stack
// is not spent on them.
context::AppContext build_context_on_large_stack() {
  static platform::emulated::EmulatedIconSystem icons({{32512, context::application_icon_resource()}});
  std::optional<context::AppContext> built;
  bool failed = false;
  auto body = [&] {
    try {
      built.emplace(
          context::generate_app_context(context::EmbeddedAssetTable(context::embedded_web_ui()), icons));
    } catch (const std::exception&) {
      failed = true;
    }
  };
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  auto trampoline = [](void* job) -> void* {
    (*static_cast<decltype(body)*>(job))();
    return nullptr;
  };
  int error = pthread_create(&thread, &attributes, trampoline, &body);
  pthread_attr_destroy(&attributes);
  if (error != 0)
    base::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  pthread_join(thread, nullptr);
  if (failed || !built) {
    std::fputs("creating the generated context failed\n", stderr);
    std::exit(101);
  }
  return std::move(*built);
}

config::RuntimeConfig build_runtime_config(const prefs::DesktopPrefs& prefs) {
  auto machine = config::policy_key_open(os().registry, platform::RegistryHive::local_machine);
  auto user = config::policy_key_open(os().registry, platform::RegistryHive::current_user);
  config::PolicyKeys keys;
  if (machine) keys.push_back(machine.get());
  if (user) keys.push_back(user.get());
  return config::runtime_config_build(keys, prefs.update_channel, prefs.server_url);
  // The keys close here, before anything else runs.
}

// Ctrl-C and a polite kill end the program through the same exit path as Quit. The signals are blocked in
// every thread (so this must run before any thread starts) and taken by one thread of their own.
sigset_t block_exit_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

void exit_on_signal(const framework::App& app, sigset_t signals) {
  std::thread([app, signals] {
    int signal = 0;
    if (sigwait(&signals, &signal) == 0) {
      log::info(log::kRoot, "signal {} received; quitting", signal);
      app.exit(0);
    }
  }).detach();
}

}  // namespace

prefs::DesktopPrefs prefs_read_at_start(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return prefs::desktop_prefs_default();
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return prefs::desktop_prefs_default();
  if (!base::is_valid_utf8(text)) return prefs::desktop_prefs_default();
  auto read = prefs::desktop_prefs_read(text);
  return read ? std::move(*read) : prefs::desktop_prefs_default();
}

bool args_start_hidden(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--hidden") != args.end();
}

base::Instant app_start_instant() {
  // Only code that runs without start-up (tests) can ask before it is set; it gets the clock's zero.
  return start_instant.value_or(base::Instant{});
}

void app_main(int argc, char** argv) {
  run(std::vector<std::string>(argv, argv + argc));
}

// Drive's platform until the cloud-files layer exists: the honest answer is that this system offers none.
class NoCloudFiles final : public drive::DrivePlatform {
 public:
  bool is_supported() const override { return false; }
  std::optional<std::string> root_path() const override { return std::nullopt; }
};

void run(std::vector<std::string> args) {
  start_instant = base::mono_now();
  const sigset_t exit_signals = block_exit_signals();

  auto emulated = platform::emulated::EmulatedPlatform::create();
  if (!emulated) base::fatal("couldn't set up the emulated system: " + platform::describe(emulated.error()));
  static std::unique_ptr<platform::emulated::EmulatedPlatform> system = std::move(*emulated);
  os_install(&system->platform());

  context::AppContext built = build_context_on_large_stack();

  const auto prefs_path = config::app_data_dir() / "prefs.json";
  prefs::DesktopPrefs prefs = prefs_read_at_start(prefs_path);
  auto config_state = std::make_shared<ConfigState>(build_runtime_config(prefs), prefs, prefs_path);

  std::optional<std::string> connect_src;
  if (built.config.csp.size() > 0)
    connect_src = config::csp_apply_runtime_config(built.config.csp, config_snapshot(*config_state));
  const bool start_hidden = args_start_hidden(args);
  auto context = std::make_shared<const context::AppContext>(std::move(built));

  auto local_data = os().known_folders.path(platform::KnownFolder::local_app_data);
  framework::Builder builder;
  builder.args(args)
      .facility<framework::SingleInstance>(deep_links::single_instance_callback)
      .facility<framework::DeepLinks>()
      .facility<framework::WindowStateSaver>(
          framework::WindowStateSettings{config::app_data_dir(), ".window-state.json", {"quickchat"}})
      .facility<framework::Logging>(framework::LoggingSettings{
          local_data ? *local_data / context::kIdentifier / "logs" : std::filesystem::path()})
      .facility<framework::OsInformation>()
      .facility<framework::Opener>()
      .facility<framework::Clipboard>()
      .facility<framework::Dialogs>()
      .facility<framework::ProcessControl>()
      .facility<framework::LaunchAtLogin>(os().registry,
                                          framework::LaunchAtLoginSettings{{"--hidden"}, {}, {}})
      .facility<framework::GlobalShortcuts>(windows::quickchat_shortcut_handler)
      .facility<framework::Updater>(updater::updater_http_fetch(), os().installer);

  auto auth = auth_state_new();
  auth->hooks = AuthHooks{windows::quickchat_create_window, windows::quickchat_hide_window,
                          tray::badge_set_count, tray::tray_request_refresh};
  builder.manage(config_state)
      .manage(auth)
      .manage(std::make_shared<events::EventsState>())
      .manage(std::make_shared<notify::NotifyState>())
      .manage(std::make_shared<files::FilesState>())
      .manage(std::make_shared<windows::WindowsState>())
      .manage(std::make_shared<tray::TrayState>())
      .manage(std::make_shared<menu::MenuState>())
      .manage(std::make_shared<updater::UpdaterState>())
      .manage(std::shared_ptr<drive::DriveStateHolder>(
          drive::drive_state_holder_new(std::make_unique<NoCloudFiles>())));

  builder.access_check(context::make_access_check(context))
      .on_command(commands::invoke_dispatch)
      .on_window_event(windows::on_window_event)
      .on_menu_event(menu::menu_handle_event);
  setup::app_setup_register(builder, std::move(connect_src), start_hidden);

  auto app = builder.build(context::framework_config(context));
  if (!app) base::fatal("error while building the Quorvel app: " + app.error());
  exit_on_signal(*app, exit_signals);
  app->run([](const framework::App& app, const framework::RunEvent& event) {
    if (event.kind() == framework::RunEvent::Kind::ready) {
      log::info(log::kRoot, "event loop running {} ms after start",
                std::chrono::duration_cast<std::chrono::milliseconds>(base::mono_now() - app_start_instant())
                    .count());
    }
    lifecycle::on_run_event(app, event);
  });
}

}  // namespace quorvel::startup
