// What each message of the event stream does to the program, handled as the connection hands it over.

#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "base/json.hpp"
#include "src/auth/tokens.hpp"
#include "src/events/events.hpp"
#include "src/events/messages.hpp"
#include "src/support/dispatch_fixture.hpp"

namespace quorvel::events {
namespace {

using commands::testing::DispatchFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EventsMessages : public DispatchFixture {
 protected:
  // The outbound channel is put into events_state, so replies the handler sends land in a receiver
  // the test can drain. The listener records each forwarded notification event as its raw text
  // when present, otherwise as its dumped JSON.
  void SetUp() override {
    start();
    auto [queue, queued] = runtime::channel<std::string>();
    *events_state->outbound.lock() = std::move(queue);
    outbound.emplace(std::move(queued));
    h.app->listen(std::string(kNotificationEvent), [this](const framework::Event& event) {
      forwarded.push_back(event.payload_text.value_or(event.payload.dump()));
    });
  }

  MessageOutcome handle(const std::string& text) {
    // Parsing keeps key order, so forwarded text can be compared byte for byte with the input.
    return events_handle_message(*h.app, base::json_parse_ordered(text).value());
  }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    while (auto text = outbound->try_receive()) out.push_back(*text);
    return out;
  }
  std::vector<std::string> latest_ids() {
    std::vector<std::string> out;
    for (const auto& entry : *notify_state->latest.lock()) out.push_back(entry.id);
    return out;
  }
  // Stores a refresh credential, sets up a session with the given grant and an access token valid
  // for an hour (3,600,000 ms), and marks the state signed in, so a revocation has a session to
  // end.
  void sign_in(std::optional<std::string> grant) {
    (void)credential_set(credential_scope(*h.app), kEntryRefresh, "refresh-1");
    auth_establish_session(*h.app, SessionInfo{"u-1", "ada@example.com", "c-1", "Acme", grant, std::nullopt},
                           AccessToken{"access-1", base::now_ms() + 3'600'000});
    auth_state->signed_in.set(true);
  }

  std::optional<runtime::Receiver<std::string>> outbound;
  std::vector<std::string> forwarded;
};

TEST_F(EventsMessages, PingsAreAnsweredWithTheirTAndNotPassedOn) {
  EXPECT_EQ(handle(R"({"type":"ping"})"), MessageOutcome::proceed);
  handle(R"({"type":"ping","t":"abc"})");
  handle(R"({"t":42,"type":"ping"})");
  handle(R"({"type":"ping","t":{"z":1,"a":[1.5,null]}})");
  // The pong echoes t as any JSON value, null when absent, and its keys come out in sorted order
  // whatever the order in the ping.
  EXPECT_THAT(sent(), ElementsAre(R"({"t":null,"type":"pong","v":1})", R"({"t":"abc","type":"pong","v":1})",
                                  R"({"t":42,"type":"pong","v":1})",
                                  R"({"t":{"a":[1.5,null],"z":1},"type":"pong","v":1})"));
  EXPECT_THAT(forwarded, IsEmpty());
}

TEST_F(EventsMessages, EveryOtherKindIsPassedOnAsReceived) {
  const std::vector<std::string> messages = {
      R"({"type":"unread.count","count":3})",
      R"({"type":"notification.created","item":{"id":"n-1","title":"Hi"}})",
      R"({"type":"notification.created","item":null})",
      R"({"type":"notification.created"})",
      R"({"type":"something.new","z":1,"a":2})",
      R"({"z":"no kind"})",
      R"({"type":5})",
      R"([1,"two"])",
      R"(7)",
      R"("text")",
  };
  for (const auto& message : messages) EXPECT_EQ(handle(message), MessageOutcome::proceed) << message;
  // Messages with no string type, and ones that are not objects, are also forwarded unchanged and
  // return proceed.
  EXPECT_EQ(forwarded, messages);
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(EventsMessages, HelloResetsTheAttemptCountersAndIsPassedOn) {
  events_state->attempt = 4;
  events_state->status.lock()->reconnect_attempt = 4;
  // Resets both the atomic counter and the one inside the shared status.
  EXPECT_EQ(handle(R"({"type":"hello","v":1})"), MessageOutcome::proceed);
  EXPECT_EQ(events_state->attempt.load(), 0u);
  EXPECT_EQ(events_state->status.lock()->reconnect_attempt, 0u);
  EXPECT_THAT(forwarded, ElementsAre(R"({"type":"hello","v":1})"));
}

TEST_F(EventsMessages, ReadActedOnAndArchivedNotificationsLeaveTheTray) {
  auto reset = [this] { *notify_state->latest.lock() = {{"a", "A"}, {"b", "B"}, {"c", "C"}}; };
  struct Case {
    std::string message;
    std::vector<std::string> left;
  };
  // An update removes its ids only when changes holds readAt or actedAt with a non-null value,
  // false included. An archive removes the string ids and skips others, and ids that are not a
  // list remove nothing. Every message is still forwarded.
  const Case cases[] = {
      {R"({"type":"notification.updated","ids":["a"],"changes":{"readAt":null}})", {"a", "b", "c"}},
      {R"({"type":"notification.updated","ids":["a"],"changes":{"title":"x"}})", {"a", "b", "c"}},
      {R"({"type":"notification.updated","ids":["a"]})", {"a", "b", "c"}},
      {R"({"type":"notification.updated","ids":["a"],"changes":{"actedAt":false}})", {"b", "c"}},
      {R"({"type":"notification.updated","ids":["c","a"],"changes":{"readAt":"2026-01-01T00:00:00Z"}})",
       {"b"}},
      {R"({"type":"notification.archived","ids":["a",7,"b"]})", {"c"}},
      {R"({"type":"notification.archived","ids":"a"})", {"a", "b", "c"}},
      {R"({"type":"notification.archived"})", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    reset();
    forwarded.clear();
    EXPECT_EQ(handle(c.message), MessageOutcome::proceed);
    EXPECT_EQ(latest_ids(), c.left) << c.message;
    EXPECT_THAT(forwarded, ElementsAre(c.message));
  }
}

TEST_F(EventsMessages, DriveChangesAskDriveToRefreshAndStayHere) {
  EXPECT_EQ(handle(R"({"type":"drive.changed"})"), MessageOutcome::proceed);
  // drive.changed only asks the platform to refresh, once, and is not forwarded.
  EXPECT_EQ(drive_platform->refreshes.load(), 1);
  EXPECT_THAT(forwarded, IsEmpty());
}

TEST_F(EventsMessages, ARevokedGrantSignsOutOnlyWhenItIsTheStoredOne) {
  struct Case {
    std::optional<std::string> stored_grant;
    std::string message;
    bool signed_out;
  };
  // Every revocation returns end. A matching grant marked SUPERSEDED, or a different grant, keeps
  // the session. A matching REVOKED, a missing or non-string grantId, or no stored grant signs
  // out, and only then is the message forwarded.
  const Case cases[] = {
      {"g-1", R"({"type":"session.revoked","grantId":"g-1","reason":"SUPERSEDED"})", false},
      {"g-1", R"({"type":"session.revoked","grantId":"g-2","reason":"REVOKED"})", false},
      {"g-1", R"({"type":"session.revoked","grantId":"g-1","reason":"REVOKED"})", true},
      {"g-1", R"({"type":"session.revoked"})", true},
      {"g-1", R"({"type":"session.revoked","grantId":7})", true},
      {std::nullopt, R"({"type":"session.revoked","grantId":"g-2"})", true},
  };
  for (const auto& c : cases) {
    sign_in(c.stored_grant);
    forwarded.clear();
    EXPECT_EQ(handle(c.message), MessageOutcome::end) << c.message;
    EXPECT_EQ(auth_is_signed_in(*h.app), !c.signed_out) << c.message;
    if (c.signed_out) {
      EXPECT_THAT(forwarded, ElementsAre(c.message));
    } else {
      EXPECT_THAT(forwarded, IsEmpty()) << c.message;
    }
  }
}

TEST(EventsUrl, TheTokenIsPercentEncodedByteByByte) {
  // Letters, digits and -._~ stay as they are, and every other byte becomes %XX, so + becomes %2B
  // and a space %20. The flag picks foreground or background presence.
  EXPECT_EQ(events_url("wss://ws.example", "a+b/c=d-e.f_g~h", false),
            "wss://ws.example/ws/user/events?oauth_token=a%2Bb%2Fc%3Dd-e.f_g~h&presence=background");
  EXPECT_EQ(events_url("ws://127.0.0.1:9", "\xC3\xA9 %", true),
            "ws://127.0.0.1:9/ws/user/events?oauth_token=%C3%A9%20%25&presence=foreground");
}

TEST(EventsBackoff, BasesDoubleFromHalfASecondUpToHalfAMinute) {
  // Each base doubles from 500 ms. The seventh step would be 32000, so from n = 6 on the cap of
  // 30000 holds, even for n near the top of uint32.
  const int64_t expected[] = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (uint32_t n = 0; n < std::size(expected); ++n)
    EXPECT_EQ(events_backoff_base(n).count(), expected[n]) << n;
  EXPECT_EQ(events_backoff_base(4'000'000'000u).count(), 30000);
}

}  // namespace
}  // namespace quorvel::events
