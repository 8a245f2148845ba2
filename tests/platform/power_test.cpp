/*
 * Tests of the emulated power and network notifications. Each registration call answers 0 on
 * success, or a nonzero code taken from an injected failure. Registered callbacks later receive
 * the raised events on a thread other than the caller's. The checks compare the recorded events
 * right after the raise calls, so they rely on each raise returning only after its callbacks have
 * run.
 */
#include "platform/emulated/emulated_power.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::platform::emulated {
namespace {

TEST(Power, EventsReachRegisteredCallbacksOnASystemThread) {
  EmulatedPower power;
  std::vector<std::uint32_t> events;
  std::vector<std::thread::id> threads;
  ASSERT_EQ(power.register_suspend_resume([&](std::uint32_t type) {
    events.push_back(type);
    threads.push_back(std::this_thread::get_id());
  }),
            0u);

  // A user resume is delivered as two events, resume_automatic then resume_suspend, so these four
  // raise calls produce the five events expected below.
  power.raise_suspend();
  power.raise_user_resume();
  power.raise_automatic_resume();
  power.raise(10);
  EXPECT_EQ(events,
            (std::vector<std::uint32_t>{power_event::suspend, power_event::resume_automatic,
                                        power_event::resume_suspend, power_event::resume_automatic, 10}));
  for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(Power, FailedRegistrationAnswersTheErrorCodeAndNeverCalls) {
  EmulatedPower power;
  power.failures().fail("power.register_suspend_resume", {PlatformErrorCode::access_denied, "denied", 5});
  int calls = 0;
  // The registration answers the third field of the injected error, 5 here, and the callback is
  // not kept.
  EXPECT_EQ(power.register_suspend_resume([&](std::uint32_t) { ++calls; }), 5u);
  power.failures().clear_all();
  power.failures().fail("power.register_suspend_resume", {});
  // A default-constructed error still yields a nonzero code, 31 here, so a failed registration
  // never looks like success.
  EXPECT_EQ(power.register_suspend_resume([&](std::uint32_t) { ++calls; }), 31u) << "a failure is never 0";
  power.raise_suspend();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(power.registrations(), 0u);
}

TEST(Network, ChangesAndTheInitialNotificationReachCallbacksOnASystemThread) {
  EmulatedNetwork network;
  std::vector<NetworkConnectivityHint> first;
  std::vector<NetworkConnectivityHint> second;
  std::thread::id thread;
  ASSERT_EQ(network.register_connectivity_change(
                [&](const NetworkConnectivityHint& hint) { first.push_back(hint); }, InitialNotification::no),
            0u);
  EXPECT_TRUE(first.empty());
  network.raise_change({NetworkConnectivityLevel::none});
  // With InitialNotification::yes the callback is called at once with the current hint, which is
  // the none level raised just before; the first registration, made with no, got nothing at that
  // point.
  ASSERT_EQ(network.register_connectivity_change(
                [&](const NetworkConnectivityHint& hint) {
                  second.push_back(hint);
                  thread = std::this_thread::get_id();
                },
                InitialNotification::yes),
            0u);
  EXPECT_EQ(second, std::vector<NetworkConnectivityHint>{{NetworkConnectivityLevel::none}});
  EXPECT_NE(thread, std::this_thread::get_id());
  network.raise_change();
  // The first callback saw both raised changes. The second saw its initial notification and then
  // this change. A change raised with no argument arrives as internet_access.
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(second.back().level, NetworkConnectivityLevel::internet_access);

  network.failures().fail("network.register_connectivity_change", {PlatformErrorCode::failed, "no", 1});
  EXPECT_EQ(
      network.register_connectivity_change([](const NetworkConnectivityHint&) {}, InitialNotification::yes),
      1u);
  // The failed third registration is not counted.
  EXPECT_EQ(network.registrations(), 2u);
}

}  // namespace
}  // namespace quorvel::platform::emulated
