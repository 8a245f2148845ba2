/*
 * Checks drive_status_update, which applies a change to the status held by DriveStateHolder, reads
 * the Drive folder from the platform, and emits the status only when the result differs from
 * before. FixedPlatform gives a settable root path, so the folder can change between calls.
 */
#include "src/drive/status_update.hpp"

#include <gtest/gtest.h>

namespace quorvel::drive {
namespace {

class FixedPlatform final : public DrivePlatform {
 public:
  bool is_supported() const override { return true; }
  std::optional<std::string> root_path() const override { return root; }
  std::optional<std::string> root;
};

TEST(DriveStatusUpdate, OneEventPerChangeWithTheFolderRead) {
  auto platform = std::make_unique<FixedPlatform>();
  FixedPlatform& fixed = *platform;
  DriveStateHolder holder(std::move(platform));
  std::vector<DriveStatus> events;
  auto emit = [&](const DriveStatus& status) { events.push_back(status); };
  EngineStatus engine{std::nullopt, 2, 1, EngineState::Syncing};
  // Each call gets a closure holding its own copy of the engine status, which drive_status_update
  // applies to the held status.
  auto apply = [&](const EngineStatus& e) { return [e](DriveStatus& s) { drive_status_from_engine(s, e); }; };

  EXPECT_TRUE(drive_status_update(holder, apply(engine), emit));
  // An identical result returns false and emits nothing, so events holds just the first one.
  EXPECT_FALSE(drive_status_update(holder, apply(engine), emit)) << "the same status twice: one event";
  ASSERT_EQ(events.size(), 1u);
  // Field names are camelCase and absent values are null.
  EXPECT_EQ(drive_status_to_json(events[0]).dump(),
            R"({"supported":true,"enabled":false,"state":"syncing","pendingUploads":2,"pendingDownloads":1,)"
            R"("lastError":null,"rootPath":null})");

  // The folder alone changing is a change; blocked by the administrator is the engine's value plus one.
  fixed.root = "/home/u/Quorvel Drive";
  // Only the platform's root changed, yet the update counts, so the folder is read on each call.
  EXPECT_TRUE(drive_status_update(holder, apply(engine), emit));
  EXPECT_TRUE(drive_status_update(holder, apply({"No access.", 0, 0, EngineState::BlockedByAdmin}), emit));
  EXPECT_EQ(events.back().state, DriveState::blocked_by_admin);
  EXPECT_EQ(events.back().last_error, "No access.");
  EXPECT_EQ(events.back().root_path, "/home/u/Quorvel Drive");
  EXPECT_EQ(drive_status_snapshot(holder), events.back()) << "the snapshot and the event agree";
}

}  // namespace
}  // namespace quorvel::drive
