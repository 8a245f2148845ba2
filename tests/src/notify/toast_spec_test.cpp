// The toast of each kind of notification, the toast document's escaping, the activation of a button click,
// the toast map and the creation times of the inbox.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/emulated/emulated_toasts.hpp"
#include "platform/emulated/toast_xml.hpp"
#include "src/commands/routes.hpp"
#include "src/notify/calls.hpp"
#include "src/notify/decisions.hpp"
#include "src/notify/notify.hpp"
#include "src/notify/toast.hpp"
#include "src/support/windows_fixture.hpp"

namespace quorvel::notify {
namespace {

using ::testing::ElementsAre;

// Reads the record from sorted JSON. A rejected record records a failure and returns an empty
// Item, so the loop carries on to the other cases.
Item item_of(std::string_view json) {
  auto item = item_from_value(base::Json::parse(json));
  EXPECT_TRUE(item) << json;
  return item.value_or(Item{});
}

struct Shown {
  std::vector<std::string> texts;
  std::vector<std::string> buttons;  // content, then "!" for the critical style and "+reply" for the box
  // True when the toast has any input element.
  bool reply_box = false;
  std::string scenario;
  std::string sound;  // "silent", or the src
};

// Renders the spec with toast_xml and reads it back with the emulated toast reader. Unreadable XML
// records a failure and returns an empty Shown.
Shown shown(const ToastSpec& toast) {
  auto content = platform::emulated::read_toast(toast_xml(toast));
  EXPECT_TRUE(content) << toast_xml(toast);
  if (!content) return {};
  Shown out{content->texts,
            {},
            !content->inputs.empty(),
            content->scenario,
            content->sound.silent ? "silent" : content->sound.src};
  // Each button becomes its content, then "!" if its style is Critical, then "+" and its input id
  // if it is tied to an input. A reply button bound to the "reply" box reads "Reply+reply".
  for (const auto& button : content->buttons)
    out.buttons.push_back(button.content + (button.button_style == "Critical" ? "!" : "") +
                          (button.input_id.empty() ? "" : "+" + button.input_id));
  return out;
}

// A chat action sent as kind REPLY becomes a "Reply" button bound to the reply box. For approvals,
// ids "approve" and "reject" give Approve and a critical Reject. Kind APPROVE on id "ßign" gives
// the label "SSign", and kind REJECT with an empty label gives a bare "!". Lowercase kind
// "approve" gives no button. Both "Sensitive" and "SENSITIVE" hide the title and drop the body.
// Empty or absent titles fall back to the category's text.
TEST(NotificationToast, EachCategoryGetsItsTitleButtonsAndSound) {
  constexpr std::string_view kDefault = "ms-winsoundevent:Notification.Default";
  struct Case {
    std::string_view item;
    std::vector<std::string> texts;
    std::vector<std::string> buttons;
    std::string_view sound;
  };
  const Case cases[] = {
      {R"({"id":"1","category":"CHAT_MESSAGE","title":"Grace","body":"Lunch?",
           "actions":[{"id":"answer-it","kind":"REPLY"}]})",
       {"Grace", "Lunch?"},
       {"Reply+reply"},
       kDefault},
      {R"({"id":"2","category":"MEETING_STARTING","title":"Standup"})", {"Standup"}, {"Snooze"}, kDefault},
      {R"({"id":"3","category":"APPROVAL_REQUESTED","actions":[{"id":"approve"},{"id":"reject"},
           {"id":"\u00dfign","kind":"APPROVE"},{"id":"\u00e9tat","kind":"REJECT","label":""},
           {"id":"x","kind":"approve"}]})",
       {"New approval request"},
       {"Approve", "Reject!", "SSign", "!"},
       kDefault},
      {R"({"id":"4","category":"APPROVAL_REQUESTED","title":"PO 7"})", {"PO 7"}, {}, kDefault},
      {R"({"id":"5","category":"INCOMING_CALL","title":"Ada"})",
       {"Ada"},
       {"Answer", "Decline!"},
       "ms-winsoundevent:Notification.Looping.Call"},
      {R"({"id":"6","category":"MENTION","sensitivity":"Sensitive","title":"Pay","body":"x"})",
       {"You were mentioned"},
       {"Reply+reply"},
       kDefault},
      {R"({"id":"7","category":"CUSTOM_APP","customApp":{"name":"Forms"},"title":"Invoice"})",
       {"Forms: Invoice"},
       {},
       kDefault},
      {R"({"id":"8","category":"CUSTOM_APP","customApp":{"name":"Forms"},"sensitivity":"SENSITIVE",
           "title":"Invoice"})",
       {"Forms: New notification"},
       {},
       kDefault},
      {R"({"id":"9","category":"SECURITY","title":"","body":""})", {"Security alert"}, {}, "silent"},
      {R"({"id":"10","category":"AGENT_RUN_COMPLETED","title":"Done"})", {"Done"}, {}, "silent"},
      {R"({"id":"11","category":"VOICEMAIL"})", {"New voicemail"}, {}, kDefault},
      {R"({"id":"12"})", {"New notification"}, {}, kDefault},
  };
  for (const auto& c : cases) {
    const ToastSpec toast = notify_toast_spec(item_of(c.item));
    const Shown got = shown(toast);
    EXPECT_EQ(got.texts, c.texts) << c.item;
    EXPECT_EQ(got.buttons, c.buttons) << c.item;
    EXPECT_EQ(got.sound, c.sound) << c.item;
    // The "incomingCall" scenario appears exactly when the spec's is_call flag is set.
    EXPECT_EQ(got.scenario, toast.is_call ? "incomingCall" : "") << c.item;
  }
  // An id holding "&" is kept raw in notification_id and passed as-is to toast_tag. The chat
  // toast's first action has the id "reply" even though the record sent no actions.
  const ToastSpec chat = notify_toast_spec(item_of(R"({"id":"n&1","category":"CHAT_MESSAGE"})"));
  EXPECT_EQ(chat.tag, toast_tag("n&1"));
  EXPECT_EQ(chat.notification_id, "n&1");
  EXPECT_EQ(chat.actions.front().id, "reply");
  EXPECT_TRUE(notify_toast_spec(item_of(R"({"id":"c","category":"INCOMING_CALL"})")).is_call);
}

// Characters XML cannot hold are dropped: control characters other than tab and newline, NUL,
// U+FFFE and U+FFFF. U+FFFD stays. The read must still succeed for the toast to show.
TEST(NotificationToast, CharactersXmlCannotHoldAreDroppedSoTheToastStillShows) {
  ToastSpec toast;
  toast.title = std::string("R&D\x01 news\x1f\t\n") + "\xef\xbf\xbe" + "\xef\xbf\xbf" + "\xef\xbf\xbd";
  toast.body = std::string("a\0b", 3);
  toast.notification_id = "n\x02";
  toast.actions = {{"x\x7f", "Go\x0b", false, ToastActionKind::plain}};
  auto content = platform::emulated::read_toast(toast_xml(toast));
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_THAT(content->texts, ElementsAre("R&D news\t\n\xef\xbf\xbd", "ab"));
  // The control character is gone from the launch URI, so id "n\x02" launches as
  // ".../notification/n".
  EXPECT_EQ(content->launch, "quorvel://notification/n");
  ASSERT_EQ(content->buttons.size(), 1u);
  EXPECT_EQ(content->buttons[0].content, "Go");
  // Form-encoding already wrote the control character of the arguments as "%02".
  EXPECT_EQ(content->buttons[0].arguments, "a=x%7F&n=n%02");
}

// A repeated "a" keeps its last value ("reject"). "%26" decodes to "&" and "+" to a space, and
// unknown pairs such as "x=1" are ignored. The reply text comes only from the typed entry keyed
// "reply". Empty pairs ("&&=") give an all-empty activation, while empty arguments or a launch URI
// give nullopt.
TEST(ToastActivationArgs, ButtonsCarryTheirPairsAndBodyClicksStartNothing) {
  struct Case {
    std::string_view arguments;
    std::map<std::string, std::string> typed;
    std::optional<ToastActivation> expected;
  };
  const Case cases[] = {
      {"a=approve&n=abc&a=reject", {}, ToastActivation{"abc", "reject", std::nullopt}},
      {"a=reply&n=a%26b&x=1", {{"reply", "hi there"}}, ToastActivation{"a&b", "reply", "hi there"}},
      {"n=only", {{"other", "x"}}, ToastActivation{"only", std::nullopt, std::nullopt}},
      {"a=call+answer", {}, ToastActivation{std::nullopt, "call answer", std::nullopt}},
      {"&&=", {}, ToastActivation{}},
      {"", {{"reply", "x"}}, std::nullopt},
      {"quorvel://notification/abc", {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toast_activation_parse(c.arguments, c.typed), c.expected) << c.arguments;
}

// The toast map is reached through free functions, so it may already hold entries here. Showing
// until it reads 100 works from any smaller count, and the 200 cap stops a loop that never gets
// there.
TEST(ToastMap, EmptiedOnceItHoldsMoreThanAHundred) {
  windows::testing::WindowsFixture h;
  h.build();
  int shown = 0;
  auto show = [&] {
    ToastSpec toast;
    toast.tag = toast_tag("map-test:" + std::to_string(shown++));
    toast.title = "T";
    toast_show(h.app(), toast);
  };
  while (toast_map_size() != 100) {
    ASSERT_LT(shown, 200);
    show();
  }
  // A toast of a tag already shown replaces its entry.
  ToastSpec again;
  again.tag = toast_tag("map-test:" + std::to_string(shown - 1));
  again.title = "T";
  toast_show(h.app(), again);
  EXPECT_EQ(toast_map_size(), 100u);
  show();
  // A new tag at 100 entries is still kept, so the map reaches 101.
  EXPECT_EQ(toast_map_size(), 101u);
  show();
  // The next new tag finds more than a hundred entries, so the map is emptied before the insert
  // and the count drops to 1.
  EXPECT_EQ(toast_map_size(), 1u);
  const std::string last = toast_tag("map-test:" + std::to_string(shown - 1));
  // The system's toasts are keyed by app id, tag and group together.
  ASSERT_TRUE(h.system->toasts().find({std::string(kToastAppId), last, std::string(kToastGroup)}));
  // Removing the tag drops it from the map and withdraws the toast from the system.
  toast_remove(last);
  EXPECT_EQ(toast_map_size(), 0u);
  // The system keeps the latest toasts only; the removed one is gone from them.
  EXPECT_FALSE(h.system->toasts().find({std::string(kToastAppId), last, std::string(kToastGroup)}));
  // The emulated system keeps at most kToastHistoryPerApp toasts per app, and with the removed one
  // gone from them the count reads one less.
  EXPECT_EQ(h.system->toasts().shown().size(), platform::emulated::kToastHistoryPerApp - 1);
}

// kMay1 is 2024-05-01T09:30Z. Surrounding spaces, extra trailing Z's, missing seconds and a
// leading "+" are accepted. The fraction is cut to milliseconds, so .9999 gives 999. Out-of-range
// pieces roll over: month 13 and hour 25 land on 2025-01-02 01:00Z. A space separator, a zone
// offset, a short date or an overflowing piece gives nullopt.
TEST(CreatedAt, UtcDateTimesAsMillisecondsSince1970) {
  constexpr int64_t kMay1 = 1'714'555'800'000;
  struct Case {
    std::string_view text;
    std::optional<int64_t> ms;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-05-01T09:30:00Z", kMay1},
      {" 2024-05-01T09:30:00.250ZZ ", kMay1 + 250},
      {"2024-05-01T09:30", kMay1},
      {"+2024-05-01T09:30:00", kMay1},
      {"2024-05-01T09:30:00.9999", kMay1 + 999},
      {"1969-12-31T23:59:59Z", -1000},
      {"2024-02-30T00:00:00Z", 1'709'251'200'000},  // March 1st: no piece is held to its range
      {"2024-13-01T25:00:00Z", 1'735'779'600'000},
      {"2024-05-01-junk T09:30:00", kMay1},
      {"2024-05-01 09:30:00", std::nullopt},
      {"2024-05-01T09:30:00+02:00", std::nullopt},
      {"2024-05T09:30:00", std::nullopt},
      {"2024-05-01T09", std::nullopt},
      {"+-2024-05-01T09:30", std::nullopt},
      {"2024-05-01T09:30:nan", kMay1},
      {"2024-05-01T09:30:1e400", std::nullopt},
      {"200000000-01-01T00:00:00Z", 6'311'328'232'780'800'000},
      {"-200000000-01-01T00:00:00Z", std::nullopt},  // the sign splits off as an empty year
      {"2024-05-01T00:00:9223372036854775.807Z", std::nullopt},
      {"292278994-08-17T07:12:55.807Z", std::nullopt},
      {"9223372036854775807-01-01T00:00:00Z", std::nullopt},
      {"-9223372036854775808-01-01T00:00:00Z", std::nullopt},
      {"2024-9223372036854775807-01T00:00:00Z", std::nullopt},
      {"2024-05-9223372036854775807T00:00:00Z", std::nullopt},
      {"2024-05-01T9223372036854775807:00:00Z", std::nullopt},
      {"2024-05-01T00:9223372036854775807:00Z", std::nullopt},
      {"2024-05-01T00:00:9223372036854775807Z", std::nullopt},
      {"99999999999-05-01T00:00:00Z", std::nullopt},
  };
  // Streams the text, so a failing case names its input.
  for (const auto& c : cases) EXPECT_EQ(notify_parse_created_at(c.text), c.ms) << c.text;
}

// A call's tag is toast_tag of "call:" plus the call id, so it is the same for every toast of one
// call, and it is 16 characters long. Both call commands are routed to run on the main thread.
TEST(IncomingCall, TheTagIsFixedPerCallAndBothCommandsRunOnTheMainThread) {
  EXPECT_EQ(call_toast_tag("CA1"), toast_tag("call:CA1"));
  EXPECT_EQ(call_toast_tag("CA1").size(), 16u);
  for (std::string_view name : {"call_incoming", "call_ended"}) {
    const auto* route = commands::find_route(name);
    ASSERT_TRUE(route) << name;
    EXPECT_EQ(route->runs, context::CommandRun::main_thread);
  }
}

}  // namespace
}  // namespace quorvel::notify
