#include "src/startup/run.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "base/clock.hpp"
#include "base/fatal.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "context/app_context.hpp"
#include "context/csp.hpp"
#include "context/framework_hooks.hpp"
#include "framework/builder.hpp"
#include "platform/chromium/chromium_desktop.hpp"
#include "platform/emulated/emulated_platform.hpp"
#include "platform/emulated/menu_tray.hpp"
#include "src/commands/dispatch.hpp"
#include "src/config/app_data.hpp"
#include "src/config/csp_rewrite.hpp"
#include "src/config/policy.hpp"
#include "src/lifecycle/lifecycle.hpp"
#include "src/menu/actions.hpp"
#include "src/notify/toast.hpp"
#include "src/os.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/setup/setup.hpp"
#include "src/startup/context_thread.hpp"
#include "src/startup/emulated_world.hpp"
#include "src/startup/wiring.hpp"
#include "src/windows/window_events.hpp"

namespace quorvel::startup {

namespace {

std::optional<base::Instant> start_instant;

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

// The hosts the content policy lets the pages reach: the browser looks up no other name.
std::vector<std::string> policy_hosts(const context::ContentSecurityPolicy& policy) {
  std::vector<std::string> hosts;
  for (const auto& [directive, sources] : policy.directives()) {
    for (const auto& source : sources) {
      if (!context::csp_is_host_source(source)) continue;
      std::string_view host(source);
      host.remove_prefix(host.find("://") + 3);
      host = host.substr(0, host.find(':'));
      if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.emplace_back(host);
    }
  }
  return hosts;
}

// QUORVEL_WEBVIEW=chromium puts a real browser behind the windows (its profile under the local application
// data); anything else keeps the emulated page. Menus and the tray stay emulated either way.
std::optional<framework::UiPlatform> chosen_web_views(const std::filesystem::path& local_data,
                                                      std::vector<std::string> allowed_hosts) {
  const char* choice = std::getenv("QUORVEL_WEBVIEW");
  if (!choice || std::string_view(choice) != "chromium") return std::nullopt;
  struct Chromium {
    std::unique_ptr<platform::chromium::ChromiumDesktop> desktop;
    platform::emulated::EmulatedDesktop menu_host;
    platform::emulated::EmulatedMenus menus{menu_host};
  };
  auto desktop = platform::chromium::ChromiumDesktop::create(
      platform::chromium::chromium_options_for(local_data / context::kIdentifier, std::move(allowed_hosts)));
  if (!desktop) base::fatal("couldn't start the browser: " + platform::describe(desktop.error()));
  static Chromium chromium;
  chromium.desktop = std::move(*desktop);
  log::info(log::kRoot, "the web views are pages of a browser");
  return framework::UiPlatform{chromium.desktop.get(), &chromium.menus};
}

}  // namespace

PrefsAtStart prefs_read_at_start(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return {prefs::desktop_prefs_default(), std::nullopt};
  auto unreadable = [](std::string reason) { return PrefsAtStart{prefs::desktop_prefs_default(), reason}; };
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return unreadable(errno != 0 ? std::error_code(errno, std::system_category()).message() : "not opened");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return unreadable("not read to the end");
  if (!base::is_valid_utf8(text)) return unreadable("not UTF-8 text");
  auto read = prefs::desktop_prefs_read(text);
  if (!read) return unreadable(read.error());
  return {std::move(*read), std::nullopt};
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

std::expected<framework::App, std::string> program_build(std::vector<std::string> args,
                                                         platform::emulated::EmulatedPlatform& system,
                                                         const ProgramOptions& options) {
  // The context's tables take a while to build; what needs none of it is read and made meanwhile.
  ContextBuild building(generate_builtin_context);

  const auto prefs_path = config::app_data_dir() / "prefs.json";
  PrefsAtStart read = prefs_read_at_start(prefs_path);
  auto config_state = std::make_shared<ConfigState>(build_runtime_config(read.prefs), read.prefs, prefs_path,
                                                    std::move(read.unreadable));
  const bool start_hidden = args_start_hidden(args);

  auto local_data = os().known_folders.path(platform::KnownFolder::local_app_data);
  framework::Builder builder;
  builder.args(args);
  register_facilities(builder, FacilityFolders{config::app_data_dir(),
                                               local_data ? *local_data / context::kIdentifier / "logs"
                                                          : std::filesystem::path()});
  register_states(builder, config_state);

  context::AppContext built = building.take();
  std::optional<std::string> connect_src;
  if (built.config.csp.size() > 0)
    connect_src = config::csp_apply_runtime_config(built.config.csp, config_snapshot(*config_state));
  auto context = std::make_shared<const context::AppContext>(std::move(built));
  if (options.choose_web_views) {
    if (auto web_views = chosen_web_views(local_data ? *local_data : std::filesystem::temp_directory_path(),
                                          policy_hosts(context->config.csp)))
      builder.platform(*web_views);
  }

  builder.access_check(context::make_access_check(context))
      .on_command(commands::invoke_dispatch)
      .on_window_event(windows::on_window_event)
      .on_menu_event(menu::menu_handle_event);
  setup::app_setup_register(builder, std::move(connect_src), start_hidden);
  builder.page_user_steps(emulated_user_steps(system));

  framework::Config framework_config = context::framework_config(context);
  if (options.adjust_config) options.adjust_config(framework_config);
  auto app = builder.build(std::move(framework_config));
  if (!app) return app;
  system.toasts().set_protocol_launcher(notify::toast_launch_as_second_launch(*app));
  emulated_world_apply(*app, options.world);
  return app;
}

void program_run_event(const framework::App& app, const framework::RunEvent& event) {
  if (event.kind() == framework::RunEvent::Kind::ready) {
    log::info(log::kRoot, "event loop running {} ms after start",
              std::chrono::duration_cast<std::chrono::milliseconds>(base::mono_now() - app_start_instant())
                  .count());
  }
  lifecycle::on_run_event(app, event);
}

void run(std::vector<std::string> args) {
  start_instant = base::mono_now();
  const sigset_t exit_signals = block_exit_signals();

  auto emulated = platform::emulated::EmulatedPlatform::create();
  if (!emulated) base::fatal("couldn't set up the emulated system: " + platform::describe(emulated.error()));
  static std::unique_ptr<platform::emulated::EmulatedPlatform> system = std::move(*emulated);
  os_install(&system->platform());

  auto app =
      program_build(std::move(args), *system, ProgramOptions{.world = EmulatedWorld::from_environment()});
  if (!app) base::fatal("error while building the Quorvel app: " + app.error());
  exit_on_signal(*app, exit_signals);
  app->run(program_run_event);
}

}  // namespace quorvel::startup
