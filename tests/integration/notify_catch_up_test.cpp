// The inbox catch-up after the service greets a connection, against the fake service's notification state.

#include <gmock/gmock.h>

#include <fmt/chrono.h>

#include "notify_fixture.hpp"
#include "src/notify/notify.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Seeds the fake service's unread inbox and preferences for the signed-in user, runs the catch-up
// task to completion, and checks the toasts, the recent list, the muted categories and the
// handling of service errors. The wall clock is fixed before start, so created can give each item
// a createdAt a set number of minutes in the past. add derives the title and deep link from the
// id, and catch_up waits on the task through the fixture's run helper.
class CatchUp : public NotifyFixture {
 protected:
  void SetUp() override {
    clock.set_wall_ms(1'714'555'800'000);  // 2024-05-01T09:30:00Z
    start();
    sign_in();
  }

  // The UTC text of `minutes_ago` minutes before now.
  static std::string created(int64_t minutes_ago) {
    // now_ms follows the manual clock, so the result moves only when a test advances it.
    const int64_t ms = base::now_ms() - minutes_ago * 60'000;
    // Whole seconds, UTC, with a Z suffix. For example, 11 minutes before the fixed start gives a
    // text ending in 09:19:00Z.
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", fmt::gmtime(static_cast<std::time_t>(ms / 1000)));
  }
  void add(const std::string& id, int64_t minutes_ago, std::string category = "SMS_RECEIVED") {
    notes.add_item(kUser, {{"id", id},
                           {"category", std::move(category)},
                           {"title", "Title " + id},
                           {"deepLink", "/inbox/" + id},
                           {"createdAt", created(minutes_ago)}});
  }
  void catch_up() { run(notify::notify_inbox_catch_up_task(app)); }
};

TEST_F(CatchUp, ThreeToastsAndASummaryOfTheRest) {
  struct Case {
    int items;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {5, {"Title a0", "Title a1", "Title a2", "2 more notifications while you were away"}},
      {4, {"Title a0", "Title a1", "Title a2", "1 more notification while you were away"}},
      {3, {"Title a0", "Title a1", "Title a2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    (void)emulated->toasts().remove_group("quorvel", "com.quorvel.desktop");
    notify->seen.lock()->ids.clear();
    notify->seen.lock()->order.clear();
    notes.clear_items(kUser);
    // Item i is i minutes old, so a0 is the newest and is toasted first.
    for (int i = 0; i < c.items; ++i) add("a" + std::to_string(i), i);
    catch_up();
    // Three toasts and one summary for the rest: 5 items give "2 more", 4 give the singular "1
    // more", 3 give no summary.
    EXPECT_EQ(toast_titles(), c.titles);
    // Every item reaches the recent list, the summarised ones included.
    EXPECT_THAT(recent_ids().size(), std::min(c.items, 5));
    if (c.items > 3) {
      EXPECT_EQ(toasts().back().content.launch, "quorvel://open?path=%2Finbox");
    }
  }
  EXPECT_EQ(notify->links.lock()->at("a0"), "/inbox/a0");
}

TEST_F(CatchUp, OldItemsAreSeenAndListedWithoutAToast) {
  // Eleven minutes is too old for a toast, though the item is still listed.
  add("old", 11);
  notes.add_item(kUser,
                 {{"id", "bad-date"}, {"title", "Title bad-date"}, {"createdAt", "2024-05-01 09:29:00"}});
  notes.add_item(kUser, {{"id", "no-date"}, {"category", "SMS_RECEIVED"}});
  // A numeric id is dropped from the recent list. Malformed or missing dates keep an item listed
  // without a toast.
  notes.add_item(kUser, {{"id", 7}});
  add("new", 0);
  notes.set_unread_count(kUser, 12);
  catch_up();
  EXPECT_THAT(recent_ids(), ElementsAre("old", "bad-date", "no-date", "new"));
  EXPECT_THAT(toast_titles(), ElementsAre("Title new"));
  EXPECT_EQ(notify->unread.load(), 12u);
  // The catch-up asks for unread items only, 50 at most, from a null cursor.
  EXPECT_THAT(
      bodies("/notifications/inbox"),
      ElementsAre(nlohmann::json::parse(R"({"cursor":null,"filter":{"state":"UNREAD"},"limit":50})")));

  // The stream's later announcement of an item the catch-up saw toasts nothing.
  notify::notify_on_created(app, {{"id", "old"}, {"title", "Title old"}});
  notify::notify_on_created(app, {{"id", "bad-date"}, {"title", "Title bad-date"}});
  EXPECT_THAT(toast_titles(), ElementsAre("Title new"));
}

TEST_F(CatchUp, MutedCategoriesComeFromThePreferencesWhenOld) {
  // Only an object with a string category and a boolean false push mutes. The string "false", the
  // numeric category and the bare string are ignored.
  notes.set_preferences(kUser, nlohmann::json::parse(R"([{"category":"BILLING","push":false},
      {"category":"SYSTEM","push":"false"}, {"category":7,"push":false}, "SMS_RECEIVED",
      {"category":"VOICEMAIL","push":true}])"));
  add("b", 0, "BILLING");
  add("s", 0, "SYSTEM");
  add("v", 0, "VOICEMAIL");
  catch_up();
  EXPECT_THAT(toast_titles(), ElementsAre("Title s", "Title v"));
  EXPECT_EQ(notify->prefs.lock()->muted, std::set<std::string>{"BILLING"});
  EXPECT_EQ(service.count("/notifications/preferences/get"), 1u);
  // Preferences are fetched once, with an empty object as the body.
  EXPECT_EQ(bodies("/notifications/preferences/get")[0], nlohmann::json::object());

  // Fresh for ten minutes; a reply without "categories" unmutes everything.
  notes.set_preferences(kUser, "not a list");
  // 599,999 ms after the fetch the cached preferences are still used. One more millisecond makes
  // them stale.
  advance(599'999ms);
  catch_up();
  EXPECT_EQ(service.count("/notifications/preferences/get"), 1u);
  advance(1ms);
  catch_up();
  EXPECT_EQ(service.count("/notifications/preferences/get"), 2u);
  // A reply that is not a list clears every mute.
  EXPECT_THAT(notify->prefs.lock()->muted, IsEmpty());
}

TEST_F(CatchUp, ServiceErrorsKeepWhatTheProgramKnew) {
  notify->prefs.lock()->muted = {"BILLING"};
  *notify->latest.lock() = {{"kept", "Kept"}};
  add("b", 0, "BILLING");
  // A 200 reply whose body holds statusCode 503 counts as a failure, so the mutes are kept and
  // fetched_at_ms stays 0.
  service.behave("/notifications/preferences/get",
                 fake::Behaviour::answer(fake::Reply::json(200, {{"statusCode", 503}})), 1);
  // A failed inbox fetch leaves the earlier recent list in place.
  service.behave("/notifications/inbox",
                 fake::Behaviour::answer(fake::Reply::json(500, {{"message", "down"}})), 1);
  catch_up();
  EXPECT_EQ(notify->prefs.lock()->muted, std::set<std::string>{"BILLING"});
  EXPECT_EQ(notify->prefs.lock()->fetched_at_ms, 0);
  EXPECT_THAT(recent_ids(), ElementsAre("kept"));
  EXPECT_THAT(toasts(), IsEmpty());
  // The unread count is still refreshed despite both failures.
  EXPECT_EQ(service.count("/notifications/unread-count"), 1u);

  // Tried again at the next greeting; the muted category stays muted while it is.
  notes.set_preferences(kUser, nlohmann::json::parse(R"([{"category":"BILLING","push":false}])"));
  catch_up();
  // Because fetched_at_ms stayed 0, the next catch-up fetches the preferences again.
  EXPECT_EQ(service.count("/notifications/preferences/get"), 2u);
  EXPECT_THAT(recent_ids(), ElementsAre("b"));
  // b is now listed, but BILLING is still muted, so no toast appears.
  EXPECT_THAT(toasts(), IsEmpty());
}

}  // namespace
}  // namespace quorvel::testing
