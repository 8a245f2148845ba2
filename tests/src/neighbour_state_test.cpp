/*
 * Checks the starting JSON that the events and drive states report, and checks that presence is
 * sent only on a change. The drive state is built over a platform stub with no support and no root
 * path. The events state's outbound sender is swapped for a test channel, so that sent messages
 * can be read back with try_receive.
 */
#include <gtest/gtest.h>

#include "src/drive/drive_state.hpp"
#include "src/events/events_state.hpp"

namespace quorvel {
namespace {

// A drive platform stub that reports itself unsupported with no root path, so the snapshot shows
// "supported":false and "rootPath":null.
class NoCloudFiles : public drive::DrivePlatform {
 public:
  bool is_supported() const override { return false; }
  std::optional<std::string> root_path() const override { return std::nullopt; }
};

TEST(NeighbourState, StartingStatusesAsTheWebUiReadsThem) {
  events::EventsState events;
  EXPECT_EQ(events::events_status(events).dump(),
            R"({"connected":false,"lastEventAt":null,"reconnectAttempt":0})");
  auto holder = drive::drive_state_holder_new(std::make_unique<NoCloudFiles>());
  EXPECT_EQ(drive::drive_status_to_json(drive::drive_status_snapshot(*holder)).dump(),
            R"({"supported":false,"enabled":false,"state":"off","pendingUploads":0,"pendingDownloads":0,)"
            R"("lastError":null,"rootPath":null})");
}

TEST(NeighbourState, PresenceIsSentOnlyWhenItChanges) {
  events::EventsState events;
  auto [sender, receiver] = runtime::channel<std::string>();
  *events.outbound.lock() = sender;
  // Only the first true call yields a message. The false call and the repeated true call yield
  // none, so the starting presence behaves as false.
  events::events_set_presence(events, false);
  events::events_set_presence(events, true);
  events::events_set_presence(events, true);
  auto first = receiver.try_receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, R"({"state":"foreground","type":"presence","v":1})");
  EXPECT_FALSE(receiver.try_receive());
}

}  // namespace
}  // namespace quorvel
