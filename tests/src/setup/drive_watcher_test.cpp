// The setup step starts Drive's sign-in watcher, whose first pass runs at once.

#include <gtest/gtest.h>

#include <atomic>

#include "src/drive/drive_state.hpp"
#include "src/setup/setup.hpp"
#include "tests/src/support/setup_fixture.hpp"

namespace quorvel::testing {
namespace {

class SwitchablePlatform final : public drive::DrivePlatform {
 public:
  bool is_supported() const override { return supported; }
  std::optional<std::string> root_path() const override { return std::nullopt; }
  drive::DriveResultVoid stop() override {
    ++stops;
    return {};
  }
  std::atomic<bool> supported{true};
  std::atomic<int> stops{0};
};

using SetupDriveWatcher = SetupFixture;

TEST_F(SetupDriveWatcher, ItsFirstPassRunsAtSetupAndItFollowsTheFlag) {
  manage_states();
  auto platform = std::make_unique<SwitchablePlatform>();
  SwitchablePlatform& switchable = *platform;
  std::shared_ptr<drive::DriveStateHolder> holder = drive::drive_state_holder_new(std::move(platform));
  builder.manage(holder);
  build();
  ASSERT_TRUE(drive::drive_status_snapshot(*holder).supported);

  // Signed out at setup: the first pass turns off what a failed start left enabled.
  holder->status.lock()->enabled = true;
  ASSERT_TRUE(setup::app_setup(*app, std::nullopt, false));
  advance(0s);
  EXPECT_FALSE(drive::drive_status_snapshot(*holder).enabled);
  EXPECT_EQ(switchable.stops, 1);

  // Signing in runs the start routine, which finds the cloud-files layer gone and says so.
  switchable.supported = false;
  auth->signed_in.set(true);
  advance(0s);
  EXPECT_FALSE(drive::drive_status_snapshot(*holder).supported);
}

}  // namespace
}  // namespace quorvel::testing
