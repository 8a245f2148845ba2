// The application owns the asynchronous runtime: a command started as a task answers from a worker thread,
// and a task that outlives the application ends with it.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <thread>

#include "harness.hpp"
#include "runtime/runtime.hpp"

namespace quorvel::framework::testing {
namespace {

TEST(Runtime, ACommandTaskAnswersFromAWorker) {
  Harness h;
  std::thread::id answered_on;
  h.builder.on_command([&](Invocation call) {
    call.app.runtime().spawn([call, &answered_on]() -> runtime::asio::awaitable<void> {
      answered_on = std::this_thread::get_id();
      call.reply.resolve(call.app.config().product_name);
      co_return;
    });
    return true;
  });
  Config config;
  config.product_name = "Quorvel";
  h.build(config);
  h.window("main");
  auto reply = h.call("main", "drive_enable");
  EXPECT_EQ(reply->json(), "\"Quorvel\"");
  EXPECT_EQ(reply->answers(), 1);
  EXPECT_NE(answered_on, std::this_thread::get_id());
}

TEST(Runtime, TasksHoldingTheApplicationEndWithIt) {
  Harness h;
  auto& app = h.build();
  app.runtime().spawn([app]() -> runtime::asio::awaitable<void> {
    co_await runtime::sleep(std::chrono::hours(1));
    (void)app.emit("never", nullptr);
  });
  // The harness tears the application down; the sanitizer finds no leak of the handle the task held.
}

}  // namespace
}  // namespace quorvel::framework::testing
