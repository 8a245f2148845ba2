// New notifications, their toasts and the unread count against the fake service over real sockets, the
// emulated notification center and a manual clock.

#include <gmock/gmock.h>

#include "notify_fixture.hpp"
#include "src/notify/decisions.hpp"
#include "src/notify/notify.hpp"
#include "src/notify/unread.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

nlohmann::ordered_json chat(const std::string& id, const std::string& thread = "t-1") {
  return {{"id", id},         {"category", "CHAT_MESSAGE"}, {"title", "Grace"},
          {"body", "Lunch?"}, {"threadId", thread},         {"deepLink", "/inbox/" + id + "?tab=all"}};
}

class NewNotifications : public NotifyFixture {
 protected:
  void SetUp() override {
    start();
    sign_in();
  }
  void created(const nlohmann::ordered_json& item) { notify::notify_on_created(app, item); }
};

TEST_F(NewNotifications, AnUnreadChatIsRememberedCountedAndToastedOnce) {
  notes.set_unread_count(kUser, 7);
  created(chat("n-1"));
  EXPECT_EQ(notify->links.lock()->at("n-1"), "/inbox/n-1?tab=all");
  EXPECT_THAT(*notify->latest.lock(), ElementsAre(notify::LatestEntry{"n-1", "Grace"}));

  ASSERT_EQ(toasts().size(), 1u);
  const auto toast = toasts()[0];
  EXPECT_EQ(toast.tag, notify::toast_tag("n-1"));
  EXPECT_EQ(toast.group, "quorvel");
  EXPECT_EQ(toast.content.launch, "quorvel://notification/n-1");
  EXPECT_THAT(toast.content.texts, ElementsAre("Grace", "Lunch?"));
  ASSERT_EQ(toast.content.inputs.size(), 1u);
  EXPECT_EQ(toast.content.inputs[0].id, "reply");
  ASSERT_EQ(toast.content.buttons.size(), 1u);
  EXPECT_EQ(toast.content.buttons[0].arguments, "a=reply&n=n-1");
  EXPECT_EQ(toast.content.sound.src, "ms-winsoundevent:Notification.Default");

  // One unread-count call, 400 ms after the first request, serves every request made meanwhile.
  advance(399ms);
  created(chat("n-2", "t-2"));
  EXPECT_EQ(service.count("/notifications/unread-count"), 0u);
  advance(1ms);
  EXPECT_EQ(service.count("/notifications/unread-count"), 1u);
  EXPECT_THAT(bodies("/notifications/unread-count"), ElementsAre(nlohmann::json{{"allCompanies", true}}));
  EXPECT_EQ(notify->unread.load(), 7u);

  // Redelivered: back at the head of the recent list, but no toast again.
  ASSERT_TRUE(emulated->toasts().dismiss(ref(toast), platform::ToastDismissalReason::user_canceled));
  created(chat("n-1"));
  EXPECT_THAT(recent_ids(), ElementsAre("n-1", "n-2"));
  EXPECT_THAT(toast_titles(), ElementsAre("Grace"));
  EXPECT_EQ(toasts()[0].tag, notify::toast_tag("n-2"));
}

TEST_F(NewNotifications, ReadItemsToastButStayOffTheRecentListAndRejectedOnesChangeNothing) {
  auto read = chat("n-1");
  read["readAt"] = "2024-05-01T09:30:00Z";
  created(read);
  EXPECT_THAT(recent_ids(), IsEmpty());
  EXPECT_EQ(toasts().size(), 1u);

  for (const char* rejected : {R"({"category":"CHAT_MESSAGE"})", R"({"id":"x","category":null})",
                               R"({"id":"x","actions":[{"label":"no id"}]})", R"("n-9")"}) {
    created(nlohmann::ordered_json::parse(rejected));
  }
  EXPECT_EQ(toasts().size(), 1u);
  EXPECT_THAT(recent_ids(), IsEmpty());
  EXPECT_TRUE(notify->refresh_pending.load());
  advance(400ms);
  EXPECT_EQ(service.count("/notifications/unread-count"), 1u);
}

TEST_F(NewNotifications, TheRecentListKeepsTheFiveNewest) {
  for (int i = 1; i <= 7; ++i) created(chat("n-" + std::to_string(i), "t-" + std::to_string(i)));
  EXPECT_THAT(recent_ids(), ElementsAre("n-7", "n-6", "n-5", "n-4", "n-3"));
}

TEST_F(NewNotifications, AFocusedWindowOnTheSameRouteOrThreadSilencesTheToast) {
  struct Case {
    notify::RouteFocus focus;
    bool toasts;
  };
  const Case cases[] = {
      {{"/inbox/n-1?tab=unread", true, std::nullopt, "main"}, false},
      {{"/inbox/n-1?tab=unread", false, std::nullopt, "main"}, true},
      {{"/chat", true, "t-1", "popout-1"}, false},
      {{"/chat", true, "t-2", "popout-1"}, true},
      {{"/inbox/n-10", true, std::nullopt, "main"}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    *notify->focus.lock() = {{c.focus.window_label, c.focus}};
    const std::string id = "n-1" + std::string(n++, 'x');
    auto item = chat(id);
    item["deepLink"] = "/inbox/n-1";
    created(item);
    EXPECT_EQ(emulated->toasts().find({"com.quorvel.desktop", notify::toast_tag(id), "quorvel"}).has_value(),
              c.toasts)
        << c.focus.route << " " << c.focus.focused << " " << c.focus.thread_id.value_or("-");
    notify->bursts.lock()->threads.clear();
  }
}

TEST_F(NewNotifications, TheToastDecisionFollowsSettingsPauseMutesAndTheVoiceClient) {
  notify::Item item;
  item.id = "n-1";
  item.category = "INCOMING_CALL";
  EXPECT_TRUE(notify::notify_should_toast(app, item));
  windows->voice_registered = true;
  EXPECT_FALSE(notify::notify_should_toast(app, item));
  item.category = "BILLING";
  EXPECT_TRUE(notify::notify_should_toast(app, item));
  notify->prefs.lock()->muted = {"BILLING"};
  EXPECT_FALSE(notify::notify_should_toast(app, item));
  item.category = "SYSTEM";
  EXPECT_TRUE(notify::notify_should_toast(app, item));

  config->prefs.lock()->notifications_paused_until = base::now_ms() + 60'000;
  EXPECT_FALSE(notify::notify_should_toast(app, item));
  config->prefs.lock()->notifications_paused_until = base::now_ms() - 1;
  EXPECT_TRUE(notify::notify_should_toast(app, item));

  // Without an explicit opt-in, the end of the first run stands for it.
  config->prefs.lock()->notifications_opted_in.reset();
  EXPECT_TRUE(notify::notify_should_toast(app, item));
  config->prefs.lock()->first_run_done = false;
  EXPECT_FALSE(notify::notify_should_toast(app, item));
  config->prefs.lock()->notifications_opted_in = true;
  EXPECT_TRUE(notify::notify_should_toast(app, item));
  config->config.write()->notifications_enabled = false;
  EXPECT_FALSE(notify::notify_should_toast(app, item));
}

TEST_F(NewNotifications, AConversationsBurstFoldsIntoOneSummaryUntilItsWindowCloses) {
  created(chat("n-1"));
  advance(2s);
  created(chat("n-2"));
  advance(2s);
  created(chat("n-3"));
  EXPECT_THAT(toast_titles(), ElementsAre("Grace", "3 new messages"));
  const auto summary = toasts()[1];
  EXPECT_EQ(summary.tag, notify::toast_tag("thread:t-1"));
  EXPECT_EQ(summary.content.launch, "quorvel://open?path=%2Finbox");
  EXPECT_TRUE(summary.content.buttons.empty());
  EXPECT_TRUE(summary.content.sound.silent);

  // 11 s after the window opened: an ordinary toast again, and a new window.
  advance(7s);
  created(chat("n-4"));
  EXPECT_THAT(toast_titles(), ElementsAre("Grace", "3 new messages", "Grace"));
  EXPECT_EQ(toasts()[2].tag, notify::toast_tag("n-4"));

  // Calls are never folded; other categories are counted as notifications.
  for (const char* id : {"c-1", "c-2"})
    created({{"id", id}, {"category", "INCOMING_CALL"}, {"threadId", "t-9"}});
  created({{"id", "v-1"}, {"category", "VOICEMAIL"}, {"threadId", "t-8"}});
  created({{"id", "v-2"}, {"category", "VOICEMAIL"}, {"threadId", "t-8"}});
  EXPECT_THAT(toast_titles(), ElementsAre("Grace", "3 new messages", "Grace", "Incoming call",
                                          "Incoming call", "New voicemail", "2 new notifications"));
}

class UnreadCount : public NotifyFixture {
 protected:
  void SetUp() override { start(); }
};

TEST_F(UnreadCount, WellFormedCountsReachTheBadgeAndOthersChangeNothing) {
  sign_in();
  struct Case {
    nlohmann::json served;
    uint32_t badge;
  };
  const Case cases[] = {{5, 5}, {-1, 5}, {2.5, 5}, {"3", 5}, {nullptr, 0}, {0x1'0000'0002LL, 2}, {0, 0}};
  for (const auto& c : cases) {
    notes.set_unread_count(kUser, c.served);
    run(notify::notify_fetch_unread_count(app));
    EXPECT_EQ(notify->unread.load(), c.badge) << c.served.dump();
  }
  service.behave("/notifications/unread-count",
                 fake::Behaviour::answer(fake::Reply::json(500, {{"unreadCount", 9}})), 1);
  notes.set_unread_count(kUser, 4);
  run(notify::notify_fetch_unread_count(app));
  EXPECT_EQ(notify->unread.load(), 9u) << "an error reply with a count is still a count";
}

TEST_F(UnreadCount, RequestsFoldIntoOneCallAndNoneIsMadeSignedOut) {
  sign_in();
  for (int i = 0; i < 10; ++i) {
    notify::notify_schedule_unread_refresh(app);
    advance(10ms);
  }
  advance(299ms);
  EXPECT_EQ(service.count("/notifications/unread-count"), 0u);
  advance(1ms);
  EXPECT_EQ(service.count("/notifications/unread-count"), 1u);
  EXPECT_FALSE(notify->refresh_pending.load());

  auth->signed_in.set(false);
  notify::notify_schedule_unread_refresh(app);
  advance(1s);
  EXPECT_EQ(service.count("/notifications/unread-count"), 1u);
}

}  // namespace
}  // namespace quorvel::testing
