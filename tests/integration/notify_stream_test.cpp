// Notifications as the event stream delivers them: the service's messages on a real socket reach the
// notification path, the notification center and the web UI.

#include <gmock/gmock.h>

#include "fake_service/events_socket.hpp"
#include "notify_fixture.hpp"
#include "src/events/events.hpp"
#include "src/events/messages.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class StreamNotifications : public NotifyFixture {
 protected:
  void SetUp() override {
    start();
    app.listen(std::string(events::kNotificationEvent), [this](const framework::Event& event) {
      std::lock_guard lock(mutex);
      forwarded.push_back(event.payload_text.value_or(event.payload.dump()));
    });
    sign_in();
    events::events_start(app);
    ASSERT_TRUE(h.pump_until([&] { return socket().count() == 1 && events->status.lock()->connected; }));
  }

  fake::EventsSocket& socket() { return service.events(); }
  // Sends a message and waits until the web UI got it (the notification work comes before).
  void send(const nlohmann::json& message) {
    const std::size_t before = forwarded_count();
    socket().send_text(0, message.dump());
    ASSERT_TRUE(h.pump_until([&] { return forwarded_count() > before; })) << message.dump();
  }
  std::size_t forwarded_count() {
    std::lock_guard lock(mutex);
    return forwarded.size();
  }

  std::mutex mutex;
  std::vector<std::string> forwarded;
};

nlohmann::json created(const std::string& id, const std::string& thread) {
  return {{"type", "notification.created"},
          {"item",
           {{"id", id},
            {"category", "CHAT_MESSAGE"},
            {"title", "Grace"},
            {"threadId", thread},
            {"deepLink", "/inbox/" + id}}}};
}

TEST_F(StreamNotifications, ANewNotificationToastsOnceAndUpdatesWithdrawIt) {
  notes.set_unread_count(kUser, 3);
  send(created("n-1", "t-1"));
  send(created("n-2", "t-2"));
  send(created("n-1", "t-1"));
  EXPECT_THAT(toast_titles(), ElementsAre("Grace", "Grace"));
  EXPECT_THAT(recent_ids(), ElementsAre("n-1", "n-2"));
  EXPECT_EQ(notify->links.lock()->at("n-2"), "/inbox/n-2");
  EXPECT_EQ(service.count("/notifications/unread-count"), 0u);
  advance(400ms);
  EXPECT_EQ(service.count("/notifications/unread-count"), 1u);
  EXPECT_EQ(notify->unread.load(), 3u);

  // Read elsewhere, then archived: each leaves the tray and the notification center, and the unread count
  // follows.
  notes.set_unread_count(kUser, 1);
  send({{"type", "notification.updated"},
        {"ids", {"n-1"}},
        {"changes", {{"readAt", "2024-05-01T09:30:00Z"}}}});
  EXPECT_THAT(recent_ids(), ElementsAre("n-2"));
  EXPECT_EQ(toasts().size(), 1u);
  advance(400ms);
  EXPECT_EQ(notify->unread.load(), 1u);
  notes.set_unread_count(kUser, 0);
  send({{"type", "notification.archived"}, {"ids", {"n-2"}}});
  EXPECT_THAT(recent_ids(), IsEmpty());
  EXPECT_THAT(toasts(), IsEmpty());
  advance(400ms);
  EXPECT_EQ(notify->unread.load(), 0u);
  EXPECT_EQ(service.count("/notifications/unread-count"), 3u);
}

TEST_F(StreamNotifications, AGreetingCatchesUpWithTheInbox) {
  clock.set_wall_ms(1'714'555'800'000);
  for (const char* id : {"a", "b"}) {
    notes.add_item(
        kUser,
        {{"id", id}, {"category", "SMS_RECEIVED"}, {"title", id}, {"createdAt", "2024-05-01T09:25:00Z"}});
  }
  send({{"type", "hello"}});
  ASSERT_TRUE(h.pump_until([&] { return toasts().size() == 2; }));
  EXPECT_THAT(toast_titles(), ElementsAre("a", "b"));
  EXPECT_THAT(recent_ids(), ElementsAre("a", "b"));
  EXPECT_EQ(service.count("/notifications/preferences/get"), 1u);
}

}  // namespace
}  // namespace quorvel::testing
