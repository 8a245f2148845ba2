/*
 * Sets up a test application on the emulated desktop and drives it from the test's thread. The
 * constructor makes a randomly named temporary folder and an emulated operating system inside it.
 * build() then wires the desktop, a two-worker runtime, the shortcut and opener facilities, the
 * state objects, the window-event handler and the local dispatch function into an App. Commands
 * from a page reach dispatch, which answers some at once and spawns others on the runtime. pump,
 * pump_until and advance run the main loop's queued work, so build() must come before them, and
 * the destructor shuts the App down before the folder is removed.
 */
#include "src/support/windows_fixture.hpp"

#include <atomic>
#include <thread>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "context/app_context.hpp"
#include "framework/args.hpp"
#include "framework/event_loop.hpp"
#include "runtime/runtime.hpp"
#include "src/auth/state.hpp"
#include "src/events/events_state.hpp"
#include "src/notify/notify_state.hpp"
#include "src/prefs/prefs_store.hpp"
#include "src/windows/commands.hpp"
#include "src/windows/quickchat.hpp"
#include "src/windows/window_events.hpp"
#include "src/windows/windows_state.hpp"

namespace quorvel::windows::testing {

namespace {

// Turns a command's outcome into the page's answer: success resolves with null, an error rejects
// with the serialized CommandError.
void answer(const framework::Reply& reply, const std::expected<void, CommandError>& outcome) {
  if (outcome) {
    reply.resolve(nullptr);
  } else {
    reply.reject(command_error_serialize(outcome.error()));
  }
}

// What the program's dispatcher does with the windows' commands: read the arguments, call the body, answer.
bool dispatch(framework::Invocation call) {
  namespace args = framework::args;
  const std::string& key = call.key;
  // These three commands need the calling window; when the invocation has none, its error is the
  // rejection and no body runs.
  if (key == "app_ready" || key == "window_title_double_click" || key == "window_snap_layouts") {
    auto window = call.window();
    if (!window) {
      call.reply.reject(window.error());
      return true;
    }
    if (key == "app_ready") {
      answer(call.reply, app_ready(*window));
    } else if (key == "window_title_double_click") {
      // Spawned on the runtime, not run inline; the lambda copies the invocation and the window so
      // both outlive dispatch's return. The answer is always null.
      call.app.runtime().spawn([call, window = *window]() -> runtime::asio::awaitable<void> {
        window_title_double_click(window);
        call.reply.resolve(nullptr);
        co_return;
      });
    } else {
      // window_snap_layouts is awaited inside the spawned task, and its outcome is answered from
      // there.
      call.app.runtime().spawn([call, window = *window]() -> runtime::asio::awaitable<void> {
        answer(call.reply, co_await window_snap_layouts(window));
      });
    }
    return true;
  }
  if (key == "window_popout") {
    // Both arguments are read inside the task. A failing route is reported before a failing title,
    // since the route's error wins whenever route failed.
    call.app.runtime().spawn([call]() -> runtime::asio::awaitable<void> {
      auto route = args::text(call, "route");
      auto title = args::optional_text(call, "title");
      if (!route || !title) {
        call.reply.reject(route ? title.error() : route.error());
        co_return;
      }
      // On success the page gets the label window_popout returned.
      auto label = window_popout(call.app, *route, *title);
      if (label) {
        call.reply.resolve(*label);
      } else {
        call.reply.reject(command_error_serialize(label.error()));
      }
    });
    return true;
  }
  // Answered at once on the calling thread, always with null.
  if (key == "quickchat_hide") {
    quickchat_hide(call.app);
    call.reply.resolve(nullptr);
    return true;
  }
  if (key == "quickchat_continue") {
    auto id = args::text(call, "conversationId");
    if (!id) {
      call.reply.reject(id.error());
    } else {
      answer(call.reply, quickchat_continue(call.app, *id));
    }
    return true;
  }
  // Any other key returns false: not handled by this dispatcher.
  return false;
}

}  // namespace

WindowsFixture::WindowsFixture() {
  // Eight random bytes in lower-case hex name the folder, so separate fixtures never share prefs
  // or emulated OS files.
  root_ =
      std::filesystem::temp_directory_path() / ("quorvel-windows-" + base::hex_lower(base::random_bytes(8)));
  std::filesystem::create_directories(root_);
  auto made =
      emulated::EmulatedPlatform::create(emulated::EmulatedPlatformOptions{std::nullopt, root_ / "os"});
  if (!made) ADD_FAILURE() << "no emulated platform: " << made.error().message;
  system = std::move(*made);
  // As the setup step does: toasts appear only under an id set for the process.
  EXPECT_TRUE(system->app_user_model_id().set_for_process(context::kIdentifier));
  // Installs the emulated platform as the scoped OS for the fixture's lifetime, after the process
  // id is set.
  scoped_os_.emplace(system->platform());
}

WindowsFixture::~WindowsFixture() {
  // The App is shut down and released before the folder goes, since its prefs file lies inside
  // root_; errors from remove_all are dropped.
  if (app_) app_->shutdown();
  app_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

framework::App& WindowsFixture::build(WindowsFixtureOptions options) {
  framework::Builder builder;
  builder.platform({&desktop, &menus});
  builder.runtime(std::make_unique<runtime::Runtime>(runtime::Runtime::Options{.workers = 2}));
  builder.facility<framework::GlobalShortcuts>(quickchat_shortcut_handler, hotkeys);
  builder.facility<framework::Opener>(opener);
  // ConfigState gets the prefs path inside the temporary folder, so saved prefs land there.
  builder.manage(
      std::make_shared<ConfigState>(std::move(options.config), std::move(options.prefs), prefs_path()));
  auto auth = auth_state_new();
  // The signed-in flag is set before the state is managed, so the app starts in the chosen state.
  auth->signed_in.set(options.signed_in);
  builder.manage(auth);
  builder.manage(std::make_shared<events::EventsState>());
  builder.manage(std::make_shared<notify::NotifyState>());
  builder.manage(std::make_shared<WindowsState>());
  builder.on_window_event(on_window_event);
  builder.on_command(dispatch);
  auto built = builder.build(framework::Config{});
  if (!built) ADD_FAILURE() << "build failed: " << built.error();
  app_.emplace(*built);
  return *app_;
}

void WindowsFixture::pump() {
  app_->loop().run_pending();
}

bool WindowsFixture::pump_until(const std::function<bool()>& done) {
  return app_->loop().run_until(done);
}

// advance_and_settle runs on a helper thread because the tasks it wakes may need window operations
// only the main loop serves. The main loop runs until the helper sets done, for at most 30
// seconds; the thread is joined either way, and a last pump runs what the tasks posted at the end.
void WindowsFixture::advance(base::nanoseconds by) {
  std::atomic<bool> done{false};
  std::thread mover([&] {
    app_->runtime().advance_and_settle(by);
    done = true;
  });
  const bool finished = app_->loop().run_until([&] { return done.load(); }, std::chrono::seconds(30));
  mover.join();
  EXPECT_TRUE(finished) << "the runtime did not settle";
  pump();
}

std::shared_ptr<emulated::EmulatedWindow> WindowsFixture::native(const std::string& label) const {
  return desktop.window(label);
}

emulated::EmulatedWebView& WindowsFixture::page(const std::string& label) {
  auto window = desktop.window(label);
  if (!window) {
    ADD_FAILURE() << "no window " << label;
    // Aborts rather than returning, because a reference to a missing page cannot be made.
    std::abort();
  }
  return window->page();
}

std::shared_ptr<emulated::PageReply> WindowsFixture::call(const std::string& label, const std::string& key,
                                                          const std::string& args) {
  auto reply = page(label).call(key, args);
  // The wait runs the main loop; the reply is returned even when no answer came, after the failed
  // expectation.
  EXPECT_TRUE(pump_until([&] { return reply->ready(); })) << key << " got no answer";
  return reply;
}

void WindowsFixture::listen(const std::string& label, const std::string& event) {
  auto reply = page(label).listen(event);
  EXPECT_TRUE(pump_until([&] { return reply->ready(); }));
}

void WindowsFixture::fail(const std::string& op, const std::string& subject, int times) {
  // Each planned failure carries the message "emulated failure of <op>" that tests match in logs;
  // subject limits it to a matching target.
  desktop.failures().fail(op, {platform::PlatformErrorCode::failed, "emulated failure of " + op, 0},
                          {.subject = subject, .times = times});
}

}  // namespace quorvel::windows::testing
