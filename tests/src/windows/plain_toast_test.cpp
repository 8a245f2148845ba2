// The toast document and the plain message toasts.

#include <gtest/gtest.h>

#include "src/notify/toast.hpp"
#include "src/support/windows_fixture.hpp"

namespace quorvel::notify {
namespace {

TEST(ToastXml, TheChatToastOfANotification) {
  ToastSpec toast;
  toast.tag = toast_tag("abc");
  toast.title = "R&D news";
  toast.notification_id = "abc";
  toast.actions = {{"reply", "Reply", false, ToastActionKind::reply},
                  {"open", "Open", false, ToastActionKind::open}};
  // Only the reply action becomes a button, with a text input whose id is the action id; the open
  // action adds no button but points the launch link at the notification. The title's & is escaped
  // once, the & between arguments is written as &amp;, and with no audio set the default sound is
  // used. The tag does not appear in the XML.
  EXPECT_EQ(
      toast_xml(toast),
      R"(<toast launch="quorvel://notification/abc" activationType="protocol"><visual><binding template="ToastGeneric"><text>R&amp;D news</text></binding></visual><actions><input id="reply" type="text" placeHolderContent="Type a reply"/><action content="Reply" arguments="a=reply&amp;n=abc" activationType="foreground" hint-inputId="reply"/></actions><audio src="ms-winsoundevent:Notification.Default"/></toast>)");
}

// A toast whose only action is open gets no actions element at all.
TEST(ToastXml, LaunchLinksButtonsAndSounds) {
  ToastSpec open_only;
  open_only.title = "T";
  open_only.body = "<b>'quoted'</b>";
  open_only.notification_id = "a&b";
  open_only.actions = {{"open", "Open", false, ToastActionKind::open}};
  open_only.audio = ToastAudio::silent;
  // The notification id is escaped inside the launch attribute, the body becomes a second text
  // element with <, >, ' escaped, and silent audio is written as silent="true" with no sound
  // source.
  EXPECT_EQ(
      toast_xml(open_only),
      R"(<toast launch="quorvel://notification/a&amp;b" activationType="protocol"><visual><binding template="ToastGeneric"><text>T</text><text>&lt;b&gt;&apos;quoted&apos;&lt;/b&gt;</text></binding></visual><audio silent="true"/></toast>)");

  ToastSpec summary;
  summary.title = "3 new messages";
  summary.notification_id = "n1";
  summary.actions = {{"summary", "Open", false, ToastActionKind::open}};
  // An open action whose id is "summary" does not link to its notification: the launch falls back
  // to the inbox path, as it does with no id and no actions.
  EXPECT_TRUE(toast_xml(summary).starts_with(R"(<toast launch="quorvel://open?path=%2Finbox")"));
  summary.notification_id.reset();
  summary.actions.clear();
  EXPECT_TRUE(toast_xml(summary).starts_with(R"(<toast launch="quorvel://open?path=%2Finbox")"));

  // A call toast has no notification id, so it launches the inbox. is_call adds
  // scenario="incomingCall" and call audio loops. Action ids become the a= argument with a space
  // written as +. An action whose third field is true gets hint-buttonStyle="Critical".
  ToastSpec call;
  call.title = "Incoming call";
  call.is_call = true;
  call.audio = ToastAudio::call;
  call.actions = {{"call answer", "Answer", false, ToastActionKind::answer},
                  {"call-decline", "Decline", true, ToastActionKind::decline}};
  EXPECT_EQ(
      toast_xml(call),
      R"(<toast launch="quorvel://open?path=%2Finbox" activationType="protocol" scenario="incomingCall"><visual><binding template="ToastGeneric"><text>Incoming call</text></binding></visual><actions><action content="Answer" arguments="a=call+answer" activationType="foreground"/><action content="Decline" arguments="a=call-decline" activationType="foreground" hint-buttonStyle="Critical"/></actions><audio src="ms-winsoundevent:Notification.Looping.Call" loop="true"/></toast>)");
}

TEST(ToastXml, EscapingTouchesEachCharacterOnce) {
  // The & of an input entity is escaped like any other &, giving &amp;lt;, and nothing produced by
  // one replacement is escaped again.
  EXPECT_EQ(xml_escape(R"(&lt; <"'>)"), "&amp;lt; &lt;&quot;&apos;&gt;");
  // The tag is a fixed 16 characters, and the same input always yields the same tag, so a literal
  // value can be compared.
  EXPECT_EQ(toast_tag("abc").size(), 16u);
  EXPECT_EQ(toast_tag("abc"), "ba7816bf8f01cfea");
}

// The first toast has no body and no id, so it gets one text element, the inbox launch and silent
// audio. Its tag is built from "simple:", the title and the fixture clock's milliseconds, so it
// changes with the clock.
TEST(PlainToast, ShownSilentlyUnderTheApplicationsIdAndGroup) {
  windows::testing::WindowsFixture h;
  h.build();
  notify_simple_toast(h.app(), "Approved", std::nullopt, std::nullopt);
  notify_simple_toast(h.app(), "Couldn't approve", "Try again", "n-1");
  const auto shown = h.system->toasts().shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].app_id, "com.quorvel.desktop");
  EXPECT_EQ(shown[0].group, "quorvel");
  EXPECT_EQ(shown[0].tag, toast_tag("simple:Approved:" + std::to_string(h.clock.now_ms())));
  EXPECT_EQ(
      shown[0].xml,
      R"(<toast launch="quorvel://open?path=%2Finbox" activationType="protocol"><visual><binding template="ToastGeneric"><text>Approved</text></binding></visual><audio silent="true"/></toast>)");
  // With an id, the launch names the notification, and the texts are the title followed by the
  // body.
  EXPECT_EQ(shown[1].content.launch, "quorvel://notification/n-1");
  EXPECT_EQ(shown[1].content.texts, (std::vector<std::string>{"Couldn't approve", "Try again"}));

  // A click on the body opens the notification as a link of the program's own scheme.
  ASSERT_TRUE(h.system->toasts().click_body({shown[1].app_id, shown[1].tag, shown[1].group}));
  // The fixture records each protocol launch, so this shows the body click was turned into exactly
  // one launch of that link.
  EXPECT_EQ(h.system->toasts().protocol_launches(), std::vector<std::string>{"quorvel://notification/n-1"});
}

}  // namespace
}  // namespace quorvel::notify
