// The web UI's request to enable notifications, through the dispatcher.

#include <filesystem>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "src/events/events_state.hpp"
#include "src/support/dispatch_fixture.hpp"

namespace quorvel::events {
namespace {

using commands::testing::DispatchFixture;

constexpr const char* kRegistration =
    R"({"provider":"SOCKET","token":"","environment":"PRODUCTION","bundleId":"com.quorvel.desktop",)"
    R"("permission":"granted"})";

class PushRegistration : public DispatchFixture {
 protected:
  void SetUp() override { start(); }
};

TEST_F(PushRegistration, RecordsTheConsentStartsTheStreamOnceAndAnswersTheSocket) {
  events_state->attempt = 3;
  EXPECT_EQ(answer("notifications_enable"), kRegistration);
  EXPECT_TRUE(events_state->started.load());
  EXPECT_EQ(events_state->attempt.load(), 0u);
  auto prefs = prefs_snapshot(*config_state);
  EXPECT_TRUE(prefs.first_run_done);
  EXPECT_EQ(prefs.notifications_opted_in, true);
  EXPECT_NE(prefs_file().find(R"("notificationsOptedIn": true)"), std::string::npos);

  // The second call saves again and answers the same; the supervisor of the first keeps running alone.
  std::filesystem::remove(prefs_path());
  EXPECT_EQ(answer("notifications_enable"), kRegistration);
  EXPECT_TRUE(std::filesystem::exists(prefs_path()));
  EXPECT_EQ(answer("events_status"), R"({"connected":false,"lastEventAt":null,"reconnectAttempt":0})");
}

TEST_F(PushRegistration, APreferencesFileThatCannotBeWrittenOnlyCostsAWarning) {
  std::filesystem::create_directories(prefs_path());  // a folder where the file should go
  log::Capture capture;
  EXPECT_EQ(answer("notifications_enable"), kRegistration);
  EXPECT_EQ(capture.messages(log::Level::warn, "quorvel_desktop_lib::config").size(), 1u);
  EXPECT_EQ(prefs_snapshot(*config_state).notifications_opted_in, true);
}

}  // namespace
}  // namespace quorvel::events
