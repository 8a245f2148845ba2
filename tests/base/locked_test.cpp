#include "base/locked.hpp"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::base {
namespace {

TEST(Locked, SerializesWriters) {
  Locked<int> counter("counter lock", 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) ++*counter.lock();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(*counter.lock(), 40000);
}

void fail_while_holding(Locked<int>& value) {
  try {
    auto held = value.lock();
    *held = 7;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(LockedDeathTest, PoisonedLockStopsTheNextTakerWithItsName) {
  Locked<int> prefs("prefs lock", 0);
  fail_while_holding(prefs);
  EXPECT_TRUE(prefs.is_poisoned());
  EXPECT_EQ(*prefs.lock_even_if_poisoned(), 7);
  EXPECT_DEATH(prefs.lock(), "prefs lock poisoned");
}

TEST(LockedDeathTest, RwLockPoisonedOnlyByAWriter) {
  RwLocked<int> config("config lock", 1);
  try {
    auto reader = config.read();
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(config.is_poisoned());
  try {
    auto writer = config.write();
    *writer = 2;
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(*config.read_even_if_poisoned(), 2);
  EXPECT_DEATH(config.read(), "config lock poisoned");
}

}  // namespace
}  // namespace quorvel::base
