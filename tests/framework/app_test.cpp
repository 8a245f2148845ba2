// The application as the program uses it: a loop that takes commands from a page through the bridge,
// answers each exactly once, refuses what the access hook refuses, survives failing window operations and
// ends with the code of the exit request.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/args.hpp"
#include "framework/bridge.hpp"
#include "harness.hpp"

namespace quorvel::framework::testing {
namespace {

// State that the app stores and finds by type; "add" increments its value.
struct Counter {
  std::atomic<int> value{0};
};

// One page makes nine calls in order and awaits each before the next. They cover an argument
// error, an answer from another thread, access refusals, an unknown command, a failing window
// operation and exit.
TEST(App, RunsCommandsFromAPageAndEndsWithTheExitCode) {
  Harness h;
  std::atomic<int> handler_calls{0};
  std::vector<std::jthread> tasks;
  // The hook refuses "secret" from anywhere and every command from a non-local origin; the frame's
  // call gets the second message.
  h.builder.manage(std::make_shared<Counter>())
      .access_check([](const AccessRequest& request) -> std::expected<AccessGrant, std::string> {
        if (request.key == "secret") return std::unexpected("Command secret not allowed by ACL");
        if (!request.local) return std::unexpected("Command " + request.key + " not allowed by ACL");
        return AccessGrant{};
      })
      .on_command([&](Invocation call) {
        ++handler_calls;
        if (call.key == "add") {
          auto by = args::u32(call, "by");
          // The comma operator rejects with the parsing error and still returns true, so the
          // rejection is the call's one answer.
          if (!by) return call.reply.reject(Json(by.error())), true;
          // += on the atomic returns the new total, so "by": 2 on a fresh counter answers 2, and
          // the rejected -1 leaves it unchanged.
          call.reply.resolve(call.app.state<Counter>().value += *by);
          return true;
        }
        if (call.key == "later") {
          // Answered from another thread, as a task would.
          tasks.emplace_back([call = std::move(call)] { call.reply.resolve("done"); });
          return true;
        }
        if (call.key == "broken_show") {
          // Answers "shown" on success, otherwise the error message.
          auto shown = call.window()->show();
          call.reply.resolve(shown ? Json("shown") : Json(shown.error().message));
          return true;
        }
        if (call.key == "quit") {
          call.reply.resolve(nullptr);
          call.app.exit(7);
          return true;
        }
        return false;
      })
      .setup([](const App& app) -> Result<void> {
        WindowSettings settings;
        settings.label = "main";
        if (auto made = app.create_window(settings); !made) return std::unexpected(made.error());
        return {};
      });
  App& app = h.build();

  // Filled on the page thread and read only after that thread is joined.
  std::vector<std::shared_ptr<emulated::PageReply>> replies;
  std::jthread page([&] {
    auto main = h.wait_for_page("main");
    auto& p = main->page();
    auto wait = [](std::shared_ptr<emulated::PageReply> r) {
      r->wait();
      return r;
    };
    replies.push_back(wait(p.call("add", R"({"by": 2})")));
    replies.push_back(wait(p.call("add", R"({"by": -1})")));
    replies.push_back(wait(p.call("later")));
    replies.push_back(wait(p.call("secret")));
    replies.push_back(wait(p.call("nothing")));
    // The test expects the armed failure to hit only the next show: reply 5 carries the error, and
    // reply 6 carries "shown".
    h.fail("window.show", "main");
    replies.push_back(wait(p.call("broken_show")));
    replies.push_back(wait(p.call("broken_show")));
    const auto frame = p.add_frame("https://elsewhere.example/");
    // A call from a frame on another origin, which the hook refuses as not local.
    replies.push_back(wait(p.call("add", R"({"by": 1})", frame)));
    replies.push_back(wait(p.call("quit")));
  });
  // Runs the loop on this thread until quit's exit(7) ends it.
  const int code = app.run_return([](const App&, const RunEvent&) {});
  page.join();
  // Joins the answering threads before the expectations are checked.
  tasks.clear();

  EXPECT_EQ(code, 7);
  ASSERT_EQ(replies.size(), 9u);
  // Every call, whether refused, unknown or handled, gets exactly one answer.
  for (const auto& reply : replies) EXPECT_EQ(reply->answers(), 1);
  EXPECT_TRUE(replies[0]->ok());
  EXPECT_EQ(replies[0]->json(), "2");
  EXPECT_FALSE(replies[1]->ok());
  EXPECT_EQ(replies[1]->json(),
            Json("invalid args `by` for command `add`: invalid value: integer `-1`, expected u32").dump());
  EXPECT_EQ(replies[2]->json(), "\"done\"");
  EXPECT_FALSE(replies[3]->ok());
  EXPECT_EQ(replies[3]->json(), "\"Command secret not allowed by ACL\"");
  EXPECT_EQ(replies[4]->json(), "\"Command nothing not found\"");
  EXPECT_EQ(replies[5]->json(), "\"emulated failure of window.show\"");
  EXPECT_EQ(replies[6]->json(), "\"shown\"");
  EXPECT_EQ(replies[7]->json(), "\"Command add not allowed by ACL\"");
  // Refused calls and the unknown name never reached the handler... except "nothing", which it declined.
  EXPECT_EQ(handler_calls.load(), 7);
}

TEST(App, StateIsLookedUpByTypeAndRegisteredOnce) {
  Harness h;
  h.builder.manage(std::make_shared<Counter>()).manage(std::make_shared<std::string>("x"));
  App& app = h.build();
  EXPECT_EQ(app.state<std::string>(), "x");
  // A type that was never registered yields null from try_state.
  EXPECT_EQ(app.try_state<int>(), nullptr);

  // A bare Builder outside the harness, used to see build fail when the same type is registered
  // twice.
  Builder twice;
  twice.manage(std::make_shared<Counter>()).manage(std::make_shared<Counter>());
  auto failed = twice.build({});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("Counter` is registered twice"), std::string::npos) << failed.error();
}

// Closing the last window asks to exit with no code, and the callback prevents that. The later
// exit(3) carries a code and goes through.
TEST(App, AnExitRequestCanBePreventedAndTheLastWindowAsksWithoutACode) {
  Harness h;
  std::vector<std::optional<int>> requests;
  std::atomic<int> seen{0};
  h.builder.setup([](const App& app) -> Result<void> {
    WindowSettings settings;
    settings.label = "main";
    if (auto made = app.create_window(settings); !made) return std::unexpected(made.error());
    return {};
  });
  App& app = h.build();
  std::jthread user([&] {
    auto main = h.wait_for_page("main");
    main->user_close();
    while (seen.load() < 1) std::this_thread::yield();
    app.exit(3);
  });
  const int code = app.run_return([&](const App&, const RunEvent& event) {
    if (event.kind() != RunEvent::Kind::exit_requested) return;
    requests.push_back(event.code());
    // Only a request without a code is prevented.
    if (!event.code()) event.prevent_exit();
    ++seen;
  });
  EXPECT_EQ(code, 3);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], std::nullopt);
  EXPECT_EQ(requests[1], 3);
}

// The setup error turns into exit code 1 from run_return.
TEST(App, AFailedSetupEndsTheRunWithCodeOne) {
  Harness h;
  h.builder.setup([](const App&) -> Result<void> { return fail("no tray"); });
  EXPECT_EQ(h.build().run_return({}), 1);
}

}  // namespace
}  // namespace quorvel::framework::testing
