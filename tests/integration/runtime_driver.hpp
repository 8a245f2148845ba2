#pragma once

// Driving an application's runtime from a test whose thread is the main thread: the main loop is pumped while
// the work goes on, since tasks post work to the main thread and wait for it.

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "framework/harness.hpp"
#include "runtime/runtime.hpp"

namespace quorvel::testing {

// Runs a task on the runtime and drives the main loop until it ends.
template <class T>
T run_task(framework::testing::Harness& h, const framework::App& app, boost::asio::awaitable<T> task) {
  std::optional<T> out;
  std::atomic<bool> done{false};
  app.runtime().spawn([&]() -> boost::asio::awaitable<void> {
    out.emplace(co_await std::move(task));
    done = true;
  });
  EXPECT_TRUE(h.pump_until([&] { return done.load(); }));
  return std::move(*out);
}

// Moves the manual clock on a helper thread while this one drives the main loop.
inline void advance_clock(framework::testing::Harness& h, const framework::App& app, base::nanoseconds by) {
  std::atomic<bool> done{false};
  std::thread mover([&] {
    app.runtime().advance_and_settle(by);
    done = true;
  });
  h.pump_until([&] { return done.load(); });
  mover.join();
}

}  // namespace quorvel::testing
