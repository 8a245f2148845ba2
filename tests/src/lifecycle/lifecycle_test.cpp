#include "src/lifecycle/lifecycle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "framework/types.hpp"
#include "src/app_handle.hpp"
#include "tests/src/support/setup_fixture.hpp"

namespace quorvel::testing {
namespace {

using lifecycle::kLifecycleLog;

class Lifecycle : public SetupFixture {
 protected:
  // The states must be managed and the app built before the event recorders can be attached.
  void SetUp() override {
    manage_states();
    build();
    resumes = record("quorvel://resume");
    pauses = record("quorvel://pause");
  }

  // Counts every lifecycle log line; in these tests only resumes are logged when sleep is not
  // involved.
  std::size_t resumes_logged() const { return capture.messages(kLifecycleLog).size(); }

  log::Capture capture;
  std::shared_ptr<std::vector<std::string>> resumes;
  std::shared_ptr<std::vector<std::string>> pauses;
};

TEST_F(Lifecycle, NothingHappensBeforeTheSetupStepKeptTheHandle) {
  // No handle is set yet, so every source is ignored and nothing is logged or emitted.
  system->power().raise_suspend();
  system->power().raise_user_resume();
  system->network().raise_change();
  lifecycle::lifecycle_resume("clock jump of 3600 s");
  advance(0s);
  EXPECT_TRUE(capture.messages(kLifecycleLog).empty());
  EXPECT_TRUE(resumes->empty());
  EXPECT_TRUE(pauses->empty());
}

TEST_F(Lifecycle, PowerEventsByType) {
  app_handle_global_set(*app);
  struct Case {
    std::uint32_t type;
    std::size_t pauses;
    std::size_t resumes;
  };
  // Each case comes more than 5 s after the one before, so the debounce keeps out of the way.
  const std::vector<Case> cases = {{4, 1, 0}, {7, 0, 1}, {18, 0, 1}, {5, 0, 0}, {10, 0, 0}, {0, 0, 0}};
  for (const auto& c : cases) {
    pauses->clear();
    resumes->clear();
    capture.clear();
    // The callback returns 0 whatever the type.
    EXPECT_EQ(lifecycle::lifecycle_power_callback(c.type), 0u);
    advance(6s);
    EXPECT_EQ(pauses->size(), c.pauses) << c.type;
    EXPECT_EQ(resumes->size(), c.resumes) << c.type;
    EXPECT_EQ(capture.contains(log::Level::info, kLifecycleLog, "system is going to sleep"), c.pauses == 1);
    EXPECT_EQ(capture.contains(log::Level::info, kLifecycleLog, "resuming (power resume)"), c.resumes == 1);
    EXPECT_EQ(capture.messages(kLifecycleLog).size(), c.pauses + c.resumes) << c.type;
  }
  for (const auto& payload : *resumes) EXPECT_EQ(payload, "null");
}

TEST_F(Lifecycle, AWakeFromTheSystemGivesOneResume) {
  app_handle_global_set(*app);
  // Registration routes each raised power event to the callback.
  ASSERT_EQ(system->power().register_suspend_resume(
                [](std::uint32_t type) { lifecycle::lifecycle_power_callback(type); }),
            0u);
  system->power().raise_user_resume();  // 18, then 7 at once
  advance(0s);
  EXPECT_EQ(resumes->size(), 1u);
  EXPECT_EQ(resumes_logged(), 1u);
}

TEST_F(Lifecycle, TheDebounceCountsWholeSecondsSinceTheLastResumeTaken) {
  app_handle_global_set(*app);
  // No initial notification, so the first raise is the first event the callback sees.
  ASSERT_EQ(system->network().register_connectivity_change(&lifecycle::lifecycle_network_callback,
                                                           platform::InitialNotification::no),
            0u);
  system->network().raise_change();  // t = 0: taken
  advance(3s);
  system->network().raise_change();  // 3 s: dropped
  advance(1900ms);
  system->network().raise_change();  // 4.9 s: dropped
  advance(100ms);
  system->network().raise_change();  // 5.0 s: taken
  advance(0s);
  // Only taken resumes are logged.
  EXPECT_EQ(capture.messages(log::Level::info, kLifecycleLog),
            (std::vector<std::string>{"resuming (network change)", "resuming (network change)"}));
  EXPECT_EQ(resumes->size(), 2u);
  // A dropped resume does not move the stamp: 5 s after the second taken one, not after the dropped ones.
  advance(4s);
  system->network().raise_change();
  advance(1s);
  system->network().raise_change();
  advance(0s);
  EXPECT_EQ(resumes->size(), 3u);
}

TEST_F(Lifecycle, ConcurrentSourcesYieldOneResume) {
  app_handle_global_set(*app);
  // A nonzero attempt count, so its reset to 0 shows the resume task ran.
  events->attempt = 9;
  std::atomic<bool> go{false};
  std::vector<std::jthread> sources;
  for (int i = 0; i < 8; ++i) {
    // Each thread spins on go so all eight call their source at about the same moment, mixing the
    // three sources.
    sources.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      if (i % 3 == 0) lifecycle::lifecycle_power_callback(platform::power_event::resume_automatic);
      if (i % 3 == 1) lifecycle::lifecycle_network_callback({});
      if (i % 3 == 2) lifecycle::lifecycle_resume("clock jump of 1200 s");
    });
  }
  go = true;
  // Clearing the vector joins the threads, since jthread joins on destruction.
  sources.clear();
  advance(0s);
  EXPECT_EQ(resumes_logged(), 1u);
  EXPECT_EQ(resumes->size(), 1u);
  // The resume task reconnected the event stream from scratch.
  EXPECT_EQ(events->attempt.load(), 0u);
}

TEST_F(Lifecycle, TheResumeTaskReconnectsTheEventStream) {
  app_handle_global_set(*app);
  events->attempt = 4;
  bool woken = false;
  // A task waiting on the reconnect signal; the resume must wake it.
  app->runtime().spawn([this, &woken]() -> runtime::asio::awaitable<void> {
    co_await events->reconnect.wait();
    woken = true;
  });
  advance(0s);
  lifecycle::lifecycle_resume("network change");
  advance(0s);
  EXPECT_TRUE(woken);
  EXPECT_EQ(events->attempt.load(), 0u);
}

TEST(Win32ErrorDisplay, ShowsTheCodeInDecimal) {
  EXPECT_EQ(lifecycle::win32_error_display(5), "WIN32_ERROR(5)");
  EXPECT_EQ(lifecycle::win32_error_display(0), "WIN32_ERROR(0)");
  // The largest 32-bit code is printed unsigned and in full.
  EXPECT_EQ(lifecycle::win32_error_display(4294967295u), "WIN32_ERROR(4294967295)");
}

}  // namespace
}  // namespace quorvel::testing
