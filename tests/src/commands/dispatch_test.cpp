// The dispatcher: names, the three ways a command runs, and the bodies that live inside it.

#include <mutex>

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"

#include "runtime/runtime.hpp"
#include "src/commands/routes.hpp"
#include "src/support/dispatch_fixture.hpp"

namespace quorvel::commands::testing {
namespace {

// Only names the suite; all state and helpers come from DispatchFixture.
class Dispatch : public DispatchFixture {};

TEST_F(Dispatch, NamesMatchExactlyOrAreNotCommands) {
  start();
  EXPECT_EQ(answer("platform_os"), "\"windows\"");
  // Case, a trailing space, a prefix, the empty name and a near name all miss, and each error's
  // JSON string repeats the name as sent.
  for (const char* name : {"Platform_os", "platform_os ", "platform", "", "plugin_os"}) {
    auto reply = call(name);
    EXPECT_FALSE(reply->ok()) << name;
    EXPECT_EQ(reply->json(), fmt::format("\"Command {} not found\"", name));
  }
}

TEST_F(Dispatch, EveryRouteIsAListedCommand) {
  // Each route must be listed with the same run mode, and find_route must hand back this very
  // Route, compared by address rather than as an equal copy.
  for (const Route& route : command_routes()) {
    const auto* listed = context::find_command(route.name);
    ASSERT_NE(listed, nullptr) << route.name;
    EXPECT_EQ(listed->runs, route.runs) << route.name;
    EXPECT_EQ(find_route(route.name), &route);
  }
}

TEST_F(Dispatch, RuntimeConfigAnswersTheRunsConfigurationInItsOrder) {
  runtime_config.api_base_url = "https://api.example.test";
  runtime_config.managed = {"UpdateChannel"};
  start();
  // The expected text comes from the same serializer, so the command must answer exactly it; the
  // next check pins that an unset launchAtLogin is written as null, not left out.
  const auto expected = config::runtime_config_to_json(runtime_config).dump();
  EXPECT_EQ(answer("runtime_config"), expected);
  EXPECT_NE(expected.find(R"("launchAtLogin":null)"), std::string::npos);
}

TEST_F(Dispatch, StatusCommandsCopyTheCurrentStatus) {
  start();
  {
    // The guard lives only to the end of this block, so it is released before drive_status is
    // asked.
    auto status = drive_state->status.lock();
    status->enabled = true;
    status->state = drive::DriveState::syncing;
    status->pending_uploads = 3;
  }
  EXPECT_EQ(answer("drive_status"),
            R"({"supported":true,"enabled":true,"state":"syncing","pendingUploads":3,)"
            R"("pendingDownloads":0,"lastError":null,"rootPath":null})");
  // The guard from lock() is a temporary, released at the end of this statement, before
  // events_status is asked.
  events_state->status.lock()->reconnect_attempt = 2;
  EXPECT_EQ(answer("events_status"), R"({"connected":false,"lastEventAt":null,"reconnectAttempt":2})");
}

TEST_F(Dispatch, UpdaterRestartWithNothingWaiting) {
  start();
  auto reply = call("updater_restart");
  EXPECT_FALSE(reply->ok());
  EXPECT_EQ(reply->json(), R"({"code":"no_update","message":"There's no update ready yet."})");
  // With nothing pending, the preferences are not written either.
  EXPECT_FALSE(std::filesystem::exists(prefs_path()));
}

TEST_F(Dispatch, UpdaterRestartThatCannotInstallSaysSoAndKeepsRunning) {
  start();
  updater::PendingUpdate update;
  update.version = "2.0.0";
  updater_state->pending.lock()->emplace(update);
  log::Capture capture;
  auto reply = call("updater_restart");
  EXPECT_FALSE(reply->ok());
  EXPECT_EQ(reply->json(), R"({"code":"internal","message":"The update couldn't be installed. Try again."})");
  // The failed install is logged once as an error under the updater target, and the main window is
  // still there afterwards.
  EXPECT_EQ(capture.messages(log::Level::error, "quorvel_desktop_lib::updater").size(), 1u);
  // The preferences were saved first, as before any restart.
  EXPECT_TRUE(std::filesystem::exists(prefs_path()));
  EXPECT_TRUE(h.desktop.window("main"));
}

// ---- the three ways a command runs, with rows of the test's own

framework::Invocation invocation(framework::App& app, const std::string& key,
                                 std::shared_ptr<std::vector<std::string>> answers) {
  // Builds a call from the main window with the app origin and an empty object payload; its reply
  // adds "ok " or "err " and the JSON to the shared list.
  framework::Payload payload;
  payload.json = framework::Json::object();
  // Tasks answer from several workers at once.
  static std::mutex answers_mutex;
  framework::Reply reply(key, [answers](bool ok, std::string json) {
    std::lock_guard held(answers_mutex);
    answers->push_back((ok ? "ok " : "err ") + json);
  });
  return framework::Invocation{key, payload, "main", std::string(framework::kAppOrigin), {}, reply, app};
}

// Set by the bodies to the thread they ran on; it is global, so each check reads whichever body
// set it last.
std::thread::id answered_on;

Outcome answers_one(framework::Invocation&) {
  answered_on = std::this_thread::get_id();
  return Answer(1);
}
void throws(framework::Invocation&) {
  throw std::runtime_error("boom");
}
boost::asio::awaitable<Outcome> task_answers_one(framework::Invocation&) {
  answered_on = std::this_thread::get_id();
  co_return Answer(1);
}
// The co_return after the throw makes this a coroutine, so the exception is raised inside the
// running task rather than when the awaitable is created.
boost::asio::awaitable<void> task_throws(framework::Invocation&) {
  throw std::runtime_error("task boom");
  co_return;
}
// Ends without answering, which the dispatcher must turn into an internal error of its own.
boost::asio::awaitable<void> task_forgets(framework::Invocation&) {
  co_return;
}

TEST_F(Dispatch, MainThreadCommandsAnswerBeforeTheDispatcherReturns) {
  start();
  auto answers = std::make_shared<std::vector<std::string>>();
  // A dispatcher-run route has answered, on the test's own thread, by the time run_route returns.
  run_route(Route("platform_os", context::CommandRun::dispatcher, answered<answers_one>),
            invocation(*h.app, "platform_os", answers));
  EXPECT_EQ(*answers, std::vector<std::string>{"ok 1"});
  EXPECT_EQ(answered_on, std::this_thread::get_id());

  log::Capture capture;
  // A throwing body gets the generic internal error, while the exception's text goes only to the
  // warning log.
  run_route(Route("prefs_get", context::CommandRun::main_thread, throws),
            invocation(*h.app, "prefs_get", answers));
  EXPECT_EQ(answers->back(),
            R"(err {"code":"internal","message":"Something went wrong in the Quorvel app. Try again."})");
  EXPECT_TRUE(capture.contains(log::Level::warn, log::kRoot, "command prefs_get failed: boom"));
}

TEST_F(Dispatch, TasksAnswerOnceFromAWorkerAlsoWhenTheyFail) {
  start();
  auto answers = std::make_shared<std::vector<std::string>>();
  log::Capture capture;
  run_route(Route("drive_enable", answered_task<task_answers_one>),
            invocation(*h.app, "drive_enable", answers));
  run_route(Route("drive_disable", task_throws), invocation(*h.app, "drive_disable", answers));
  run_route(Route("drive_pause", task_forgets), invocation(*h.app, "drive_pause", answers));
  // The answers are read only after settle(), since tasks answer from workers.
  h.app->runtime().settle();
  ASSERT_EQ(answers->size(), 3u);
  const std::string internal =
      R"(err {"code":"internal","message":"Something went wrong in the Quorvel app. Try again."})";
  // Workers finish in any order, so the answers are sorted first: the throwing and the forgetting
  // task each give the internal error, the other gives "ok 1".
  std::sort(answers->begin(), answers->end());
  EXPECT_EQ(*answers, (std::vector<std::string>{internal, internal, "ok 1"}));
  EXPECT_NE(answered_on, std::this_thread::get_id());
  EXPECT_TRUE(capture.contains(log::Level::warn, log::kRoot, "command drive_disable failed: task boom"));
  EXPECT_TRUE(capture.contains(log::Level::warn, log::kRoot,
                               "command drive_pause failed: it ended without an answer"));
}

}  // namespace
}  // namespace quorvel::commands::testing
