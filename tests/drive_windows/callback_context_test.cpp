/*
 * Checks the process-wide callback record: it is absent until filled, a copy taken while it is
 * filled keeps its host after the record is emptied, and a change queued through that copy's
 * sender reaches the engine channel.
 */
#include "src/drive/windows/callback_context.hpp"

#include <gtest/gtest.h>

#include "drive_windows/fixture.hpp"

namespace quorvel::drive {
namespace {

using CallbackContextTest = DriveFolderTest;

TEST_F(CallbackContextTest, FilledBetweenConnectAndTeardownOnly) {
  make_host();
  auto [sender, receiver] = runtime::channel<DriveEngineMsg>();
  EXPECT_FALSE(drive_callback_context());
  drive_callback_context_fill(DriveCallbackContext{sender, nullptr, host});
  auto taken = drive_callback_context();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->host, host);
  drive_queue_local_change(taken->sender, LocalChanged{"a.txt"});

  drive_callback_context_empty();
  EXPECT_FALSE(drive_callback_context());
  EXPECT_EQ(taken->host, host) << "a callback that took the record keeps it until it returns";
  taken.reset();
  // Only the fixture's own pointer is left, so emptying the record dropped its reference to the
  // host.
  EXPECT_EQ(host.use_count(), 1);

  auto queued = receiver.try_receive();
  ASSERT_TRUE(queued);
  EXPECT_EQ(std::get<DriveEngineMsg::Local>(queued->value).event, LocalEvent(LocalChanged{"a.txt"}));
}

}  // namespace
}  // namespace quorvel::drive
