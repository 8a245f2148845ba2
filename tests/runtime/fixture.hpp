#pragma once

// A runtime on a manual clock, as most runtime tests want it: four workers so that tasks really run in
// parallel, and virtual time that moves only with advance_and_settle().

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "runtime/runtime.hpp"

namespace quorvel::runtime::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class ManualRuntimeTest : public ::testing::Test {
 protected:
  // Virtual time since the test began.
  base::nanoseconds elapsed() const { return clock.now() - start; }

  base::ManualClock clock;
  base::ScopedClock scoped{clock};
  Runtime rt{Runtime::Options{.workers = 4}};
  const base::Instant start = clock.now();
};

// Lines written by several tasks at once.
class Journal {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Suspends the task and lets the workers run something else before it goes on.
asio::awaitable<void> yield_now();

}  // namespace quorvel::runtime::testing
