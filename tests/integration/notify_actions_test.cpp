// Toast buttons, body clicks and tray items against the fake service: what each sends, the toast that
// reports its outcome, and the events the main window gets.

#include <gmock/gmock.h>

#include "notify_fixture.hpp"
#include "src/menu/actions.hpp"
#include "src/notify/actions.hpp"
#include "src/notify/calls.hpp"
#include "src/notify/notify.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives notification toasts, tray items and call toasts through the emulated platform and the
// fake service, then checks the action requests sent, the follow-up toasts, the warnings logged
// and the events queued for the main window. Each test starts the application and signs in first.
// click raises a notification, presses one of its toast's buttons and lets the runtime settle.
// action_paths and action_bodies keep only recorded requests whose path contains "/actions/", in
// arrival order, so tests can compare whole sequences.
class ToastActions : public NotifyFixture {
 protected:
  // start must run before sign_in, because sign_in stores the credential and session against the
  // app that start builds.
  void SetUp() override {
    start();
    sign_in();
  }

  // Shows the notification's toast and clicks `button` with `typed` inputs; waits for every task to end.
  void click(const nlohmann::ordered_json& item, const std::string& button,
             const std::map<std::string, std::string>& typed = {}) {
    // Raises the notification as the stream would. Its toast is then looked up by app id, a tag
    // derived from the notification id, and group.
    notify::notify_on_created(app, item);
    auto shown = emulated->toasts().find(
        {"com.quorvel.desktop", notify::toast_tag(item["id"].get<std::string>()), "quorvel"});
    // A fatal assertion here only returns from click. The test is still marked failed, but the
    // caller's later checks still run.
    ASSERT_TRUE(shown) << "no toast for " << item.dump();
    ASSERT_TRUE(emulated->toasts().click_button(ref(*shown), button, typed));
    // Advancing by zero lets the tasks spawned by the click finish before requests or toasts are
    // inspected.
    settle();
    // Plain toasts of one title made in the same millisecond share their tag.
    advance(1ms);
  }
  // Other traffic, such as unread-count or read requests, is left out.
  std::vector<std::string> action_paths() {
    std::vector<std::string> out;
    for (const auto& request : service.requests())
      if (request.path.find("/actions/") != std::string::npos) out.push_back(request.path);
    return out;
  }
  // Bodies come in the same order as action_paths, so index i of one matches index i of the other.
  std::vector<nlohmann::json> action_bodies() {
    std::vector<nlohmann::json> out;
    for (const auto& request : service.requests())
      if (request.path.find("/actions/") != std::string::npos) out.push_back(request.json());
    return out;
  }
};

// Two server actions, which the tests press through the buttons labelled Approve and Reject.
nlohmann::ordered_json approval(const std::string& id) {
  return {{"id", id},
          {"category", "APPROVAL_REQUESTED"},
          {"title", "Expense"},
          {"actions", {{{"id", "approve"}}, {{"id", "reject"}}}}};
}

TEST_F(ToastActions, ApproveWithdrawsTheToastAndReportsTheOutcome) {
  // The id holds a space and a slash. The expected path shows them as %20 and %2F, so the id stays
  // one path segment.
  click(approval("n 1/a"), "Approve");
  EXPECT_THAT(action_paths(), ElementsAre("/notifications/n%201%2Fa/actions/approve"));
  // Approve sends only the origin field.
  EXPECT_THAT(action_bodies(), ElementsAre(nlohmann::json{{"origin", "DESKTOP"}}));
  // Only the outcome toast is left: the clicked toast is gone.
  ASSERT_THAT(toast_titles(), ElementsAre("Approved"));
  EXPECT_EQ(toasts()[0].content.launch, "quorvel://open?path=%2Finbox");
  EXPECT_TRUE(toasts()[0].content.sound.silent);
  // The unread-count check is made only once the clock moves on.
  advance(400ms);
  EXPECT_EQ(service.count("/notifications/unread-count"), 1u);

  // Handled elsewhere: the service's message, else a sentence of the program's; a click opens the item.
  notes.set_action_outcome("n-2", "approve", {200, "ALREADY_HANDLED", std::nullopt});
  // A message from the service becomes the toast title word for word. Without one, the program's
  // own sentence is used.
  notes.set_action_outcome("n-3", "approve", {200, "ALREADY_HANDLED", "Grace approved it."});
  click(approval("n-2"), "Approve");
  click(approval("n-3"), "Approve");
  EXPECT_THAT(toast_titles(), ElementsAre("Approved", "Someone already handled this.", "Grace approved it."));
  // Unlike the success toast, which opens the inbox, this one opens the notification itself.
  EXPECT_EQ(toasts()[1].content.launch, "quorvel://notification/n-2");
}

TEST_F(ToastActions, RefusedAndFailedActionsAreLoggedAndReported) {
  // A 404 with no code or message produces the status-based warning.
  notes.set_action_outcome("n-1", "reject", {404, std::nullopt, std::nullopt});
  click(approval("n-1"), "Reject");
  notes.set_action_outcome("n-2", "approve", {200, "EXPIRED", std::nullopt});
  click(approval("n-2"), "Approve");
  // The fake service drops the next request to this path, once. Its warning is matched below only
  // by prefix.
  service.behave("/notifications/n-3/actions/approve", fake::Behaviour::drop(), 1);
  click(approval("n-3"), "Approve");
  // The service's text cannot forge a line of the log.
  notes.set_action_outcome("n-4", "approve",
                           {200, "EXPIRED\r\nnotification action approve failed: \x1b", {}});
  // The code carries CR, LF and an escape byte. The expected warning shows them escaped, so each
  // warning stays on one log line.
  click(approval("n-4"), "Approve");
  // Every failure gives the same title for its verb, whatever the cause.
  EXPECT_THAT(toast_titles(), ElementsAre("Couldn't reject \u2014 open Quorvel to try again",
                                          "Couldn't approve \u2014 open Quorvel to try again",
                                          "Couldn't approve \u2014 open Quorvel to try again",
                                          "Couldn't approve \u2014 open Quorvel to try again"));
  // A failure toast opens the notification so the user can retry there.
  EXPECT_EQ(toasts()[0].content.launch, "quorvel://notification/n-1");
  const auto warnings = logs.messages(log::Level::warn, "quorvel_desktop_lib::notify");
  // Exactly one warning per failed click.
  ASSERT_EQ(warnings.size(), 4u);
  EXPECT_EQ(warnings[0], "notification action reject failed with status 404");
  EXPECT_EQ(warnings[1], "notification action approve failed: EXPIRED");
  EXPECT_TRUE(warnings[2].starts_with("notification action approve failed: ")) << warnings[2];
  EXPECT_EQ(warnings[3],
            "notification action approve failed: EXPIRED\\r\\nnotification action approve failed: \\u001b");
}

TEST_F(ToastActions, RepliesAndSnoozesCarryWhatWasTyped) {
  const nlohmann::ordered_json message{{"id", "m-1"}, {"category", "MENTION"}, {"threadId", "t-1"}};
  // The spaces around the typed reply are sent unchanged.
  click(message, "Reply", {{"reply", "  see you  "}});
  auto second = message;
  second["id"] = "m-2";
  second["threadId"] = "t-2";
  // A reply made only of whitespace, including a no-break space, is sent without replyText but
  // still reports Reply sent.
  click(second, "Reply", {{"reply", " \t\u00a0"}});
  // The Snooze button posts the listed action with kind SNOOZE, here later. It adds no
  // snoozeMinutes, and the result is titled Done.
  const nlohmann::ordered_json meeting{
      {"id", "e-1"}, {"category", "MEETING_STARTING"}, {"actions", {{{"id", "later"}, {"kind", "SNOOZE"}}}}};
  click(meeting, "Snooze");
  // An action whose id is Snooze is posted under that id, again with no minutes.
  const nlohmann::ordered_json capital{
      {"id", "e-2"}, {"category", "MEETING_STARTING"}, {"actions", {{{"id", "Snooze"}}}}};
  click(capital, "Snooze");
  // With no actions listed, Snooze posts the lowercase snooze action with 60 minutes, and the
  // toast reads Snoozed for 1 hour.
  const nlohmann::ordered_json lower{{"id", "e-3"}, {"category", "MEETING_STARTING"}};
  click(lower, "Snooze");
  EXPECT_THAT(action_paths(),
              ElementsAre("/notifications/m-1/actions/reply", "/notifications/m-2/actions/reply",
                          "/notifications/e-1/actions/later", "/notifications/e-2/actions/Snooze",
                          "/notifications/e-3/actions/snooze"));
  EXPECT_THAT(action_bodies(),
              ElementsAre(nlohmann::json{{"origin", "DESKTOP"}, {"replyText", "  see you  "}},
                          nlohmann::json{{"origin", "DESKTOP"}}, nlohmann::json{{"origin", "DESKTOP"}},
                          nlohmann::json{{"origin", "DESKTOP"}},
                          nlohmann::json{{"origin", "DESKTOP"}, {"snoozeMinutes", 60}}));
  EXPECT_THAT(toast_titles(), ElementsAre("Reply sent", "Reply sent", "Done", "Done", "Snoozed for 1 hour"));
}

TEST_F(ToastActions, CallButtonsTellTheWebUi) {
  ASSERT_TRUE(notify::call_incoming(app, "CA1"));
  // No other toast exists yet, so toasts()[0] is the ringing call toast.
  ASSERT_TRUE(emulated->toasts().click_button(ref(toasts()[0]), "Answer"));
  settle();
  EXPECT_TRUE(h.desktop.window("main")) << "answering brings the main window";
  // A call raised through call_incoming reports a null id. The notification-based call below
  // reports its notification id instead.
  EXPECT_THAT(main_events(), ElementsAre(R"(quorvel://call-action {"action":"answer","id":null})"));
  // Cleared so that the next check sees only the decline event.
  windows->queue.lock()->clear();

  notify::notify_on_created(app, {{"id", "c-1"}, {"category", "INCOMING_CALL"}});
  const auto call = emulated->toasts().find({"com.quorvel.desktop", notify::toast_tag("c-1"), "quorvel"});
  ASSERT_TRUE(call);
  EXPECT_EQ(call->content.scenario, "incomingCall");
  ASSERT_TRUE(emulated->toasts().click_button(ref(*call), "Decline"));
  settle();
  EXPECT_THAT(main_events(), ElementsAre(R"(quorvel://call-action {"action":"decline","id":"c-1"})"));
  // Call buttons post nothing to the service; they only tell the web UI.
  EXPECT_THAT(action_paths(), IsEmpty());
}

TEST_F(ToastActions, TapsOpenTheNotificationAndMarkItRead) {
  // The link router takes only ids of the service's own form.
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The relative deep link of this id is passed to the web UI as given.
  notify::notify_on_created(app, {{"id", uuid}, {"title", "Hi"}, {"deepLink", "/inbox/n-1?tab=all"}});
  // An outside URL is not passed on; its tap event carries /inbox instead.
  notify::notify_on_created(app,
                            {{"id", "n-2"}, {"title", "Hi"}, {"deepLink", "https://elsewhere.example/"}});
  // No link is given, yet its tap event below carries /inbox/n-3.
  notify::notify_on_created(app, {{"id", "n-3"}, {"title", "Hi"}});
  advance(400ms);
  // The clock is moved past the delayed count refresh and the request log is cleared, so the later
  // counts reflect only the taps.
  service.clear_requests();

  // A body click reaches the program as a launch with the notification's link.
  auto first = emulated->toasts().find({"com.quorvel.desktop", notify::toast_tag(uuid), "quorvel"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(emulated->toasts().click_body(ref(*first)));
  // The read mark follows the launch on its own schedule, so the harness is pumped until the
  // service has received it.
  ASSERT_TRUE(h.pump_until([&] { return service.count("/notifications/read") == 1; }));
  settle();
  // A recent notification in the tray.
  menu::menu_handle_event(app, "tray.item.n-2");
  settle();
  // notification_tap is an awaitable, so it is spawned on the runtime and settled.
  app.runtime().spawn(notify::notification_tap(app, "n-3"));
  settle();
  // Without an id, the web UI gets /inbox and a null id, and nothing is marked read.
  app.runtime().spawn(notify::notification_tap(app, std::nullopt));
  settle();

  EXPECT_THAT(notes.read_marks(kUser), ElementsAre(uuid, "n-2", "n-3"));
  // Each tap marks its notification read in a separate request holding one id.
  EXPECT_EQ(bodies("/notifications/read")[0], nlohmann::json({{"ids", {uuid}}}));
  EXPECT_THAT(
      main_events(),
      ElementsAre(R"(quorvel://notification-tap {"deepLink":"/inbox/n-1?tab=all","id":")" + uuid + R"("})",
                  R"(quorvel://notification-tap {"deepLink":"/inbox","id":"n-2"})",
                  R"(quorvel://notification-tap {"deepLink":"/inbox/n-3","id":"n-3"})",
                  R"(quorvel://notification-tap {"deepLink":"/inbox","id":null})"));
  EXPECT_TRUE(h.desktop.window("main"));
  advance(400ms);
  EXPECT_EQ(service.count("/notifications/unread-count"), 1u);
  // Three read requests, one per tap with an id, and a single count refresh.
  EXPECT_EQ(service.count("/notifications/read"), 3u);
}

TEST_F(ToastActions, IncomingCallsRingUnlessNotificationsAreOff) {
  // A 64-character id is accepted and one of 65 is refused.
  const std::string longest(64, 'a');
  struct Case {
    std::string sid;
    bool accepted;
  };
  // The empty id, the one with a hyphen and the one with an accented letter are each refused with
  // the same not_allowed error.
  for (const Case& c : {Case{longest, true}, Case{longest + "b", false}, Case{"", false}, Case{"CA-1", false},
                        Case{"CA\u00e91", false}}) {
    auto shown = notify::call_incoming(app, c.sid);
    EXPECT_EQ(shown.has_value(), c.accepted) << c.sid;
    if (!shown) {
      EXPECT_EQ(shown.error(), command_error_new("not_allowed", "That call can't be shown."));
    }
  }
  ASSERT_THAT(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0].tag, notify::call_toast_tag(longest));
  // The toast launches the inbox by protocol, has Answer and a Critical-styled Decline button, and
  // uses a looping call sound.
  EXPECT_EQ(
      toasts()[0].xml,
      R"(<toast launch="quorvel://open?path=%2Finbox" activationType="protocol" scenario="incomingCall"><visual><binding template="ToastGeneric"><text>Incoming call</text></binding></visual><actions><action content="Answer" arguments="a=call-answer" activationType="foreground"/><action content="Decline" arguments="a=call-decline" activationType="foreground" hint-buttonStyle="Critical"/></actions><audio src="ms-winsoundevent:Notification.Looping.Call" loop="true"/></toast>)");
  EXPECT_TRUE(toasts()[0].content.sound.loop);

  // Paused and never opted in: a call rings all the same, once per call id.
  config->prefs.lock()->notifications_paused_until = base::now_ms() + 60'000;
  config->prefs.lock()->notifications_opted_in = false;
  // The tag comes from the call id, so ringing the same id again replaces its toast. Two toasts
  // result, not three.
  ASSERT_TRUE(notify::call_incoming(app, longest));
  ASSERT_TRUE(notify::call_incoming(app, "CA2"));
  EXPECT_EQ(toasts().size(), 2u);
  notify::call_ended(longest);
  // Ending an id with no toast changes nothing.
  notify::call_ended("CA404");
  ASSERT_EQ(toasts().size(), 1u);
  EXPECT_EQ(toasts()[0].tag, notify::call_toast_tag("CA2"));

  // With notifications disabled in the config, the call is still accepted but no toast is added.
  config->config.write()->notifications_enabled = false;
  ASSERT_TRUE(notify::call_incoming(app, "CA3"));
  EXPECT_EQ(toasts().size(), 1u);
}

}  // namespace
}  // namespace quorvel::testing
