// What start-up hands the framework, on the emulated desktop: the facilities with the program's settings, the
// ten state objects, and the context thread with its way of failing.

#include "src/startup/wiring.hpp"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "context/framework_hooks.hpp"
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
#include "platform/emulated/menu_tray.hpp"
#include "platform/emulated/webview.hpp"
#include "runtime/runtime.hpp"
#include "src/auth/state.hpp"
#include "src/drive/drive_state.hpp"
#include "src/drive/windows/platform.hpp"
#include "src/events/events_state.hpp"
#include "src/files/files_state.hpp"
#include "src/menu/menu_state.hpp"
#include "src/notify/notify_state.hpp"
#include "src/os.hpp"
#include "src/startup/context_thread.hpp"
#include "src/tray/tray_state.hpp"
#include "src/updater/updater_state.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::startup {
namespace {

namespace fs = std::filesystem;
namespace emulated = platform::emulated;

// Makes a fresh per-process folder as root for an emulated platform and installs that platform as
// the test's OS through `ScopedOs`. The destructor undoes this in reverse: it shuts the app down,
// then drops the OS, then deletes the folder.
class Wiring : public ::testing::Test {
 protected:
  Wiring() {
    fs::remove_all(root_);
    fs::create_directories(root_);
    auto made = emulated::EmulatedPlatform::create({.registry_seed = std::nullopt, .folders_root = root_});
    if (!made) ADD_FAILURE() << made.error().message;
    system_ = std::move(*made);
    scoped_os_.emplace(system_->platform());
  }
  ~Wiring() override {
    if (app_) app_->shutdown();
    scoped_os_.reset();
    fs::remove_all(root_);
  }

  // Declared first, so it is initialised before the constructor body uses it.
  const fs::path root_ = fs::temp_directory_path() / ("quorvel-wiring-" + std::to_string(::getpid()));
  std::unique_ptr<emulated::EmulatedPlatform> system_;
  std::optional<ScopedOs> scoped_os_;
  emulated::EmulatedDesktop desktop_;
  // Built from `desktop_`, which must therefore be declared above it.
  emulated::EmulatedMenus menus_{desktop_};
  // Optional so the app is emplaced only after a successful build and shut down only if it exists.
  std::optional<framework::App> app_;
};

// Registers facilities and states as start-up does, builds on the emulated desktop, and checks
// each facility is present. It also checks the window-state saver's file and deny list, the login
// command line, and each of the ten states.
TEST_F(Wiring, FacilitiesInTheirOrderWithTheProgramsSettingsAndTheTenStates) {
  framework::Builder builder;
  builder.platform({&desktop_, &menus_});
  builder.runtime(std::make_unique<runtime::Runtime>(runtime::Runtime::Options{.workers = 1}));
  builder.args({"/opt/quorvel/quorvel.exe"});
  // The window-state file is expected under this data folder, as the check on
  // `window_state->file()` shows.
  register_facilities(builder, FacilityFolders{root_ / "data", {}});
  auto config = std::make_shared<ConfigState>(config::runtime_config_builtin("stable"), prefs::DesktopPrefs{},
                                              root_ / "data" / "prefs.json");
  register_states(builder, config);
  framework::Config settings =
      context::framework_config(std::make_shared<const context::AppContext>(generate_builtin_context()));
  // A name of its own, so the single-instance lock is not another test's.
  settings.identifier += ".wiring-" + std::to_string(::getpid());
  auto built = builder.build(std::move(settings));
  ASSERT_TRUE(built) << built.error();
  app_.emplace(*built);

  EXPECT_TRUE(app_->facility<framework::SingleInstance>());
  EXPECT_TRUE(app_->facility<framework::DeepLinks>());
  EXPECT_TRUE(app_->facility<framework::Logging>());
  EXPECT_TRUE(app_->facility<framework::OsInformation>());
  EXPECT_TRUE(app_->facility<framework::Opener>());
  EXPECT_TRUE(app_->facility<framework::Clipboard>());
  EXPECT_TRUE(app_->facility<framework::Dialogs>());
  EXPECT_TRUE(app_->facility<framework::ProcessControl>());
  EXPECT_TRUE(app_->facility<framework::GlobalShortcuts>());
  EXPECT_TRUE(app_->facility<framework::Updater>());
  auto* window_state = app_->facility<framework::WindowStateSaver>();
  EXPECT_EQ(window_state->file(), root_ / "data" / ".window-state.json");
  EXPECT_TRUE(window_state->denies("quickchat"));
  // Quickchat and popout windows are denied by the window-state saver; `main` is not.
  EXPECT_TRUE(window_state->denies("popout-0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(window_state->denies("main"));
  // A login start is a hidden start.
  auto* login = app_->facility<framework::LaunchAtLogin>();
  ASSERT_TRUE(login->enable());
  // Enabling writes a value named `Quorvel` under the run key in the current user's hive of the
  // emulated registry.
  auto entry = system_->registry().get(platform::RegistryHive::current_user, framework::kRunKey, "Quorvel");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(login->command_line().ends_with("\" --hidden")) << login->command_line();

  // The config state must be the very object passed to `register_states`; the other states are
  // looked up for their presence only.
  EXPECT_EQ(&app_->state<ConfigState>(), config.get());
  app_->state<AuthState>();
  app_->state<events::EventsState>();
  app_->state<notify::NotifyState>();
  app_->state<files::FilesState>();
  app_->state<windows::WindowsState>();
  app_->state<tray::TrayState>();
  app_->state<menu::MenuState>();
  app_->state<updater::UpdaterState>();
  // On this desktop the Drive state must hold the Windows Drive platform.
  EXPECT_NE(dynamic_cast<drive::WindowsDrivePlatform*>(app_->state<drive::DriveStateHolder>().platform.get()),
            nullptr);
}

// Linux thread names fit 16 bytes with the terminator, so `quorvel-context` fits the buffer. The
// stack check uses `>=` because the thread's stack may be larger than asked.
TEST(ContextThread, RunsOnANamedThreadWithAnEightMebibyteStack) {
  char name[16] = {};
  std::size_t stack = 0;
  ASSERT_TRUE(run_on_context_thread([&] {
    pthread_getname_np(pthread_self(), name, sizeof(name));
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  }));
  EXPECT_STREQ(name, "quorvel-context");
  EXPECT_GE(stack, kContextStackBytes);
  // A task that throws makes `run_on_context_thread` return false instead of letting the exception
  // out.
  EXPECT_FALSE(run_on_context_thread([] { throw std::runtime_error("no context"); }));
}

TEST(ContextThread, AContextIsBuiltThereWhileTheCallerGoesOn) {
  std::promise<void> caller_went_on;
  bool waited_for_the_caller = false;
  char name[16] = {};
  // The builder blocks on the shared future until the caller sets the promise, which shows
  // construction returned while the build was still running; `take()` then yields the built
  // context.
  ContextBuild building([&, went_on = caller_went_on.get_future().share()] {
    pthread_getname_np(pthread_self(), name, sizeof(name));
    // The 30-second bound makes a hang fail the check instead of blocking the test forever.
    waited_for_the_caller = went_on.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    context::AppContext made;
    made.config.product_name = "built";
    return made;
  });
  caller_went_on.set_value();
  EXPECT_EQ(building.take().config.product_name, "built");
  EXPECT_TRUE(waited_for_the_caller);
  EXPECT_STREQ(name, "quorvel-context");
}

TEST(ContextThread, AContextThatCannotBeBuiltEndsTheProgramWithStatus101) {
  // The threadsafe style re-runs the test binary for the death test rather than forking a process
  // that has other threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed build must end the process with status 101 and this message on standard error.
  EXPECT_EXIT(
      build_context_on_large_stack([]() -> context::AppContext { throw std::runtime_error("no context"); }),
      ::testing::ExitedWithCode(101), "creating the generated context failed");
}

}  // namespace
}  // namespace quorvel::startup
