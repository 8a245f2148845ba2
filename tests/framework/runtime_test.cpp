// The application owns the asynchronous runtime: a command started as a task answers from a worker thread,
// and a task that outlives the application ends with it.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <stop_token>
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

TEST(Runtime, AJobStoppedAtTheEndStillFindsTheRuntime) {
  Harness h;
  auto& app = h.build();
  std::atomic<bool> started{false};
  std::atomic<std::size_t> workers_seen{0};
  app.runtime().spawn([app, &started, &workers_seen]() -> runtime::asio::awaitable<void> {
    (void)co_await app.runtime().spawn_blocking([&](std::stop_token stop) {
      started = true;
      while (!stop.stop_requested()) std::this_thread::yield();
      // Cleanup code reaching the runtime through its application while the application ends.
      workers_seen = app.runtime().worker_count();
    });
  });
  while (!started) std::this_thread::yield();
  h.app->shutdown();
  h.app.reset();
  EXPECT_GT(workers_seen.load(), 0u);
}

}  // namespace
}  // namespace quorvel::framework::testing
