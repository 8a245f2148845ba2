// Running the loop: the setup step, run events, exit requests, restart and teardown.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/fatal.hpp"
#include "base/log.hpp"
#include "framework/detail/app_core.hpp"
#include "framework/page_script.hpp"
#include "platform/emulated/webview.hpp"
#include "runtime/runtime.hpp"

namespace quorvel::framework {

namespace detail {

namespace {

constexpr std::string_view kLog = "quorvel_framework::app";

// Replaces the process with the running executable, using "/proc/self/exe" as argv[0] when no
// arguments are kept. execv returns only when it fails, so the log line runs only in that case.
void exec_self(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // A static array gives execv the mutable char* that its argument list needs.
  static char self[] = "/proc/self/exe";
  if (args.empty()) argv.push_back(self);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  log::error(kLog, "couldn't start the program again");
}

}  // namespace

AppCore::~AppCore() = default;

// Facilities hear each run event before the program's handler does.
void AppCore::dispatch_run_event(const RunEvent& event) {
  const App handle = app();
  for (const auto& facility : facilities) facility->on_run_event(handle, event);
  if (run_handler) run_handler(handle, event);
}

// Once an exit is under way, further requests are ignored. The prevented flag is shared by every
// copy of the event, so a receiver calling prevent_exit keeps the loop running. A request with no
// code quits with 0.
void AppCore::request_exit(std::optional<int> code) {
  if (exiting) return;
  const auto request = RunEvent::exit_requested(code);
  dispatch_run_event(request);
  if (request.exit_prevented()) return;
  exiting = true;
  loop.quit(code.value_or(0));
}

void AppCore::start_page_player() {
  const char* file = std::getenv(std::string(kEmulatedPageVariable).c_str());
  auto* desktop = dynamic_cast<platform::emulated::EmulatedDesktop*>(ui.windows);
  // Plays only when the variable names a non-empty path and the window system is the emulated
  // desktop. A script that fails to read is logged and skipped.
  if (!file || !*file || !desktop) return;
  auto steps = read_page_script(file, page_user_steps);
  if (!steps) {
    log::warn(kLog, "{}", steps.error().message);
    return;
  }
  log::info(kLog, "playing the page script {}", file);
  auto* menus = dynamic_cast<platform::emulated::EmulatedMenus*>(ui.menus);
  // The thread owns a copy of the user steps, so the pointer handed to PagePlayground stays valid
  // for as long as the script plays. menus may be null, in which case tray steps only warn.
  page_player =
      std::jthread([desktop, menus, user = page_user_steps, steps = std::move(*steps)](std::stop_token stop) {
        play_page_script(steps, PagePlayground{*desktop, menus, &user}, stop);
      });
}

int AppCore::run_loop(RunEventHandler handler) {
  if (!loop.is_main_thread()) base::fatal("the application runs on the main thread only");
  run_handler = std::move(handler);
  if (setup) {
    // A failed setup ends the loop and returns 1, with no ready event and no page script.
    if (auto done = setup(app()); !done) {
      log::error(kLog, "the application's setup failed: {}", done.error().message);
      loop.end();
      return 1;
    }
  }
  // The script starts after setup, so windows created during setup can already be found.
  start_page_player();
  dispatch_run_event(RunEvent::ready());
  const int code = loop.run();
  dispatch_run_event(RunEvent::exit(code));
  return code;
}

void AppCore::teardown() {
  // Only the first call does anything, whether it comes from run_return or from shutdown.
  if (torn_down.exchange(true)) return;
  loop.end();
  // The script thread is stopped and joined before the windows it plays in are destroyed.
  if (page_player.joinable()) {
    page_player.request_stop();
    page_player.join();
  }
  // Tasks hold application handles and use the state objects: they go first. The runtime stops before it
  // is released, so a job ending at the stop still finds it through its application handle.
  if (runtime) runtime->shutdown();
  runtime.reset();
  for (auto it = facilities.rbegin(); it != facilities.rend(); ++it) (*it)->shutdown();
  std::map<std::string, std::shared_ptr<WindowEntry>, std::less<>> gone;
  {
    std::lock_guard held(windows_mutex);
    // Entries are swapped out under the lock and destroyed after it is released, so windows_mutex
    // is not held during the platform's destroy calls.
    gone.swap(windows);
  }
  for (auto& [label, entry] : gone) (void)entry->native->destroy();
  gone.clear();
  std::map<std::string, std::shared_ptr<TrayEntry>, std::less<>> trays_gone;
  {
    std::lock_guard held(trays_mutex);
    trays_gone.swap(trays);
  }
  trays_gone.clear();
  {
    std::lock_guard held(listeners_mutex);
    native_listeners.clear();
    page_listeners.clear();
  }
  // Clearing the sink and the handlers releases whatever their captures hold.
  if (ui.menus) ui.menus->set_choice_sink({});
  command_handler = {};
  access_check = {};
  window_handler = {};
  menu_handler = {};
  setup = {};
  run_handler = {};
  facilities.clear();
  states.clear();
}

}  // namespace detail

void App::exit(int code) const {
  std::weak_ptr<detail::AppCore> weak = core_;
  // Posting to the loop makes exit callable from any thread, and the weak pointer turns it into
  // nothing once the core is gone.
  core_->loop.post([weak, code] {
    if (auto core = weak.lock()) core->request_exit(code);
  });
}

void App::restart() const {
  // The flag is set before the exit is asked for, because run restarts only when both the flag and
  // the code agree.
  core_->restart_requested = true;
  exit(kRestartExitCode);
}

void App::run(RunEventHandler handler) const {
  const int code = core_->run_loop(std::move(handler));
  // Facilities give back what other processes look for (the single-instance socket); the state objects stay,
  // since threads of the program may still use them until the process is gone.
  for (auto it = core_->facilities.rbegin(); it != core_->facilities.rend(); ++it) (*it)->shutdown();
  // _Exit skips static destructors and need not flush streams, so the log and stdio are flushed
  // first.
  log::flush();
  std::fflush(nullptr);
  if (core_->restart_requested && code == kRestartExitCode) {
    if (core_->relaunch) {
      core_->relaunch(core_->args);
    } else {
      detail::exec_self(core_->args);
    }
  }
  // A restart code ends the process with 0, also when neither relaunch nor exec took over.
  std::_Exit(code == kRestartExitCode ? 0 : code);
}

int App::run_return(RunEventHandler handler) const {
  const int code = core_->run_loop(std::move(handler));
  // Unlike run, only a supplied relaunch restarts the program here, because teardown and the
  // return must still happen. The restart code is returned as it is.
  if (core_->restart_requested && code == kRestartExitCode && core_->relaunch) core_->relaunch(core_->args);
  core_->teardown();
  return code;
}

void App::shutdown() const {
  core_->teardown();
}

}  // namespace quorvel::framework
