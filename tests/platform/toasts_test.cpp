/*
 * Tests of the emulated toast notification center. It parses each shown toast document, keeps a
 * per-application history of toasts by tag and group, and lets a test click or dismiss a toast as
 * a user would. The fixture owns an EmulatedAppUserModelId and hands it to EmulatedToasts, which
 * shows toasts only for ids that were set for the process. Clicks run the toast's activation
 * handler on another thread, and protocol launches go to a replaceable launcher and are recorded.
 * Failure switches, which can be scoped by application id, make chosen operations fail.
 */
#include "platform/emulated/emulated_toasts.hpp"

#include "platform/emulated/emulated_shell.hpp"
#include "platform/emulated/toast_xml.hpp"

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace quorvel::platform::emulated {
namespace {

constexpr std::string_view kAppId = "com.quorvel.desktop";

// The body of this toast opens a protocol link, and its one button sends a foreground activation
// carrying the text typed into the reply box. Its escaped ampersands must come back unescaped once
// read.
constexpr std::string_view kChatToast =
    R"(<toast launch="quorvel://notification/abc" activationType="protocol"><visual><binding template="ToastGeneric">)"
    R"(<text>R&amp;D news</text></binding></visual><actions><input id="reply" type="text" )"
    R"(placeHolderContent="Type a reply"/><action content="Reply" arguments="a=reply&amp;n=abc" )"
    R"(activationType="foreground" hint-inputId="reply"/></actions>)"
    R"(<audio src="ms-winsoundevent:Notification.Default"/></toast>)";

// Builds a silent toast with one line of text. The title is pasted in unescaped, so it must
// already be valid XML text.
std::string simple_toast(std::string_view title) {
  return R"(<toast launch="quorvel://open?path=%2Finbox" activationType="protocol"><visual>)"
         R"(<binding template="ToastGeneric"><text>)" +
         std::string(title) + R"(</text></binding></visual><audio silent="true"/></toast>)";
}

class ToastsTest : public ::testing::Test {
 protected:
  // Both ids are set, so toasts for other.app are shown too and can check that applications are
  // kept apart; kAppId is set last.
  ToastsTest() {
    // The other application's id stands for a second program under the same notification center.
    EXPECT_TRUE(process.set_for_process("other.app"));
    EXPECT_TRUE(process.set_for_process(kAppId));
  }

  // Records a failure and returns nullptr when no notifier can be made for the id.
  std::unique_ptr<ToastNotifier> notifier(std::string_view app_id = kAppId) {
    auto made = toasts.notifier(app_id);
    EXPECT_TRUE(made);
    return made ? std::move(*made) : nullptr;
  }
  // Shows through a fresh notifier for kAppId. The group defaults to quorvel and the activation
  // handler to none, and no dismissal handler is given.
  void show(std::string xml, std::string tag, std::string group = "quorvel",
            std::function<void(const ToastActivatedArgs&)> on_activated = {}) {
    auto shown = notifier()->show(
        ToastRequest{std::move(xml), std::move(tag), std::move(group), std::move(on_activated), {}});
    ASSERT_TRUE(shown) << shown.error().message;
  }
  std::vector<ToastHistoryEntry> history(std::string_view app_id = kAppId) {
    auto entries = toasts.history(app_id);
    EXPECT_TRUE(entries);
    return entries ? *entries : std::vector<ToastHistoryEntry>{};
  }

  EmulatedAppUserModelId process;
  EmulatedToasts toasts{process};
};

TEST_F(ToastsTest, AnIdNeverSetForTheProcessShowsNothing) {
  auto notifier = toasts.notifier("com.example.unset");
  ASSERT_TRUE(notifier);
  // Windows takes the toast without a word and shows nothing.
  EXPECT_TRUE((*notifier)->show({simple_toast("x"), "t", "quorvel", {}, {}}));
  EXPECT_TRUE(toasts.shown().empty());
  EXPECT_TRUE(history("com.example.unset").empty());
}

TEST_F(ToastsTest, ShownDocumentIsReadAsTheSystemReadsIt) {
  show(std::string(kChatToast), "0123456789abcdef");
  // find takes the application id, tag and group. It returns both what the emulation read from the
  // document and the exact XML it was given.
  auto toast = toasts.find({std::string(kAppId), "0123456789abcdef", "quorvel"});
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->content.launch, "quorvel://notification/abc");
  EXPECT_EQ(toast->content.activation_type, "protocol");
  EXPECT_EQ(toast->content.texts, std::vector<std::string>{"R&D news"});
  ASSERT_EQ(toast->content.inputs.size(), 1u);
  EXPECT_EQ(toast->content.inputs[0].id, "reply");
  EXPECT_EQ(toast->content.inputs[0].placeholder, "Type a reply");
  ASSERT_EQ(toast->content.buttons.size(), 1u);
  EXPECT_EQ(toast->content.buttons[0].content, "Reply");
  EXPECT_EQ(toast->content.buttons[0].arguments, "a=reply&n=abc");
  EXPECT_EQ(toast->content.buttons[0].input_id, "reply");
  EXPECT_EQ(toast->xml, kChatToast);
}

TEST_F(ToastsTest, SameTagAndGroupReplacesOtherwiseBothStay) {
  show(simple_toast("one"), "tag-a");
  show(simple_toast("two"), "tag-b");
  show(simple_toast("other group"), "tag-a", "elsewhere");
  show(simple_toast("one again"), "tag-a");
  show(simple_toast("untagged"), "");
  show(simple_toast("untagged again"), "");
  // History runs oldest first. Showing tag-a in group quorvel again removes the earlier toast and
  // adds the new one at the end. The same tag in group elsewhere is a separate toast, and empty
  // tags never replace each other.
  EXPECT_EQ(history(), (std::vector<ToastHistoryEntry>{{"tag-b", "quorvel"},
                                                       {"tag-a", "elsewhere"},
                                                       {"tag-a", "quorvel"},
                                                       {"", "quorvel"},
                                                       {"", "quorvel"}}));
  EXPECT_EQ(toasts.find({std::string(kAppId), "tag-a", "quorvel"})->content.texts[0], "one again");

  // Another application's toast with the same tag and group is its own.
  ASSERT_TRUE((*toasts.notifier("other.app"))->show({simple_toast("x"), "tag-b", "quorvel", {}, {}}));
  EXPECT_EQ(history("other.app").size(), 1u);
  EXPECT_EQ(history().size(), 5u);
}

TEST_F(ToastsTest, AnApplicationsOldestToastGivesWayToItsNewest) {
  ASSERT_TRUE((*toasts.notifier("other.app"))->show({simple_toast("x"), "theirs", "quorvel", {}, {}}));
  // Showing kToastHistoryPerApp + 1 toasts pushes out this application's oldest, t-0. The other
  // application's single toast, shown first, is untouched, so the limit counts per application.
  for (std::size_t i = 0; i <= kToastHistoryPerApp; ++i) show(simple_toast("n"), "t-" + std::to_string(i));
  const auto kept = history();
  ASSERT_EQ(kept.size(), kToastHistoryPerApp);
  EXPECT_EQ(kept.front().tag, "t-1");
  EXPECT_EQ(kept.back().tag, "t-" + std::to_string(kToastHistoryPerApp));
  EXPECT_EQ(history("other.app").size(), 1u) << "another application's toasts are its own";
}

TEST_F(ToastsTest, RemoveByTagAndGroupAndRemoveAGroup) {
  show(simple_toast("a"), "a");
  show(simple_toast("b"), "b");
  show(simple_toast("c"), "c", "elsewhere");
  ASSERT_TRUE(toasts.remove("a", "quorvel", kAppId));
  // Removing needs both tag and group to match. c lives in elsewhere, so this call succeeds and
  // removes nothing.
  ASSERT_TRUE(toasts.remove("a", "quorvel", kAppId)) << "removing what is gone is no error";
  ASSERT_TRUE(toasts.remove("c", "quorvel", kAppId)) << "wrong group: nothing removed";
  EXPECT_EQ(history(), (std::vector<ToastHistoryEntry>{{"b", "quorvel"}, {"c", "elsewhere"}}));
  ASSERT_TRUE(toasts.remove_group("quorvel", kAppId));
  EXPECT_EQ(history(), (std::vector<ToastHistoryEntry>{{"c", "elsewhere"}}));
}

TEST_F(ToastsTest, MalformedDocumentsFailToShowAndShowNothing) {
  // Each document breaks XML or the toast schema in one way: empty input, unclosed or mismatched
  // elements, a bare ampersand, a repeated attribute, two roots, text after the root, an
  // undeclared entity, a DOCTYPE, or a root other than toast.
  const char* bad[] = {
      "",
      "<toast>",
      "<toast><visual></toast>",
      R"(<toast launch="a&b"/>)",
      R"(<toast launch="x" launch="y"/>)",
      "<toast/><toast/>",
      "<toast/>trailing",
      "<toast><text>&nbsp;</text></toast>",
      R"(<!DOCTYPE toast [<!ENTITY e "x">]><toast>&e;</toast>)",
      "<toast><text>\xC3\x28</text></toast>",
      "<notification/>",
  };
  for (const char* xml : bad) {
    auto shown = notifier()->show({xml, "t", "quorvel", {}, {}});
    ASSERT_FALSE(shown) << xml;
    EXPECT_EQ(shown.error().code, PlatformErrorCode::invalid_data) << xml;
  }
  // None of the refused documents left anything in history.
  EXPECT_TRUE(history().empty());

  // Tags are limited to 64 characters. A 65-character tag is refused as invalid_argument, not
  // invalid_data, and the toast itself is never judged.
  auto too_long = notifier()->show({simple_toast("x"), std::string(65, 't'), "quorvel", {}, {}});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().code, PlatformErrorCode::invalid_argument);
  EXPECT_TRUE(notifier()->show({simple_toast("x"), std::string(64, 't'), "quorvel", {}, {}}));
}

// Each document is read from a clean start whatever was read before it: a refusal, a parse stopped half way
// or a document read whole leaves nothing behind for the next.
TEST(ToastXml, EachDocumentIsReadAsIfItWereTheFirst) {
  // Error messages are compared verbatim, so a position or partial state carried over between
  // reads would show up as a different message or a changed good result.
  const std::string bad[] = {
      "<toast><visual></toast>",
      R"(<!DOCTYPE toast [<!ENTITY e "x">]><toast>&e;</toast>)",
      "<toast>\n\n  <text>\xC3\x28</text></toast>",
      "<toast",
  };
  std::vector<std::string> first_errors;
  for (const auto& xml : bad) {
    auto read = read_toast(xml);
    ASSERT_FALSE(read) << xml;
    first_errors.push_back(read.error().message);
  }
  const auto good = read_toast(std::string(kChatToast));
  ASSERT_TRUE(good);
  for (std::size_t i = 0; i < std::size(bad); ++i) {
    auto again = read_toast(bad[i]);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, first_errors[i]) << bad[i];
    auto after = read_toast(std::string(kChatToast));
    ASSERT_TRUE(after) << "after " << bad[i];
    EXPECT_EQ(after->launch, good->launch);
    EXPECT_EQ(after->texts, good->texts);
    EXPECT_EQ(after->buttons.size(), good->buttons.size());
    EXPECT_EQ(after->document.children.size(), good->document.children.size());
  }
}

TEST_F(ToastsTest, ButtonClickDeliversArgumentsAndTypedTextOnASystemThread) {
  std::optional<ToastActivatedArgs> received;
  std::thread::id handler_thread;
  show(std::string(kChatToast), "chat", "quorvel", [&](const ToastActivatedArgs& args) {
    received = args;
    handler_thread = std::this_thread::get_id();
  });
  // A toast is addressed by application id, tag and group.
  ToastRef chat{std::string(kAppId), "chat", "quorvel"};

  // Filling in an input id the toast does not declare is invalid_argument, and a button label it
  // lacks is not_found. Neither call reaches the handler.
  EXPECT_EQ(toasts.click_button(chat, "Reply", {{"subject", "x"}}).error().code,
            PlatformErrorCode::invalid_argument);
  EXPECT_EQ(toasts.click_button(chat, "Approve").error().code, PlatformErrorCode::not_found);
  EXPECT_FALSE(received);

  // Typed text is passed on as given, spaces included. The handler receives the button's
  // arguments, not the toast's launch value.
  ASSERT_TRUE(toasts.click_button(chat, "Reply", {{"reply", " on my way "}}));
  ASSERT_TRUE(received);
  EXPECT_NE(handler_thread, std::this_thread::get_id());
  EXPECT_EQ(received->arguments, "a=reply&n=abc");
  EXPECT_EQ(received->user_input, (std::map<std::string, std::string>{{"reply", " on my way "}}));
  EXPECT_TRUE(history().empty()) << "a clicked toast leaves the notification center";
  EXPECT_TRUE(toasts.protocol_launches().empty()) << "the button is a foreground activation";
  // The clicked toast is gone, so clicking it again finds nothing.
  EXPECT_EQ(toasts.click_button(chat, "Reply").error().code, PlatformErrorCode::not_found);
}

TEST_F(ToastsTest, BodyClickOfAProtocolToastLaunchesItsLinkAndReportsIt) {
  std::optional<ToastActivatedArgs> received;
  std::string launched;
  // Each protocol link launched by a body click reaches this launcher and is also listed by
  // protocol_launches().
  toasts.set_protocol_launcher([&](const std::string& uri) { launched = uri; });
  show(std::string(kChatToast), "chat", "quorvel", [&](const ToastActivatedArgs& args) { received = args; });
  ASSERT_TRUE(toasts.click_body({std::string(kAppId), "chat", "quorvel"}));
  EXPECT_EQ(launched, "quorvel://notification/abc");
  EXPECT_EQ(toasts.protocol_launches(), std::vector<std::string>{"quorvel://notification/abc"});
  ASSERT_TRUE(received);
  // For a body click the arguments are the toast's launch value. Every declared input is reported,
  // with an empty string for one left untouched.
  EXPECT_EQ(received->arguments, "quorvel://notification/abc");
  EXPECT_EQ(received->user_input, (std::map<std::string, std::string>{{"reply", ""}}))
      << "an untouched text box";
}

TEST_F(ToastsTest, DismissalReachesTheHandlerAndOnlyATimeOutKeepsTheToast) {
  std::vector<ToastDismissalReason> reasons;
  for (const char* tag : {"a", "b"}) {
    // The fifth ToastRequest field is the dismissal handler, called with the reason given to
    // dismiss.
    ASSERT_TRUE(notifier()->show({simple_toast(tag), tag, "quorvel", {}, [&](ToastDismissalReason reason) {
                                    reasons.push_back(reason);
                                  }}));
  }
  ASSERT_TRUE(toasts.dismiss({std::string(kAppId), "a", "quorvel"}, ToastDismissalReason::timed_out));
  ASSERT_TRUE(toasts.dismiss({std::string(kAppId), "b", "quorvel"}, ToastDismissalReason::user_canceled));
  EXPECT_EQ(reasons, (std::vector{ToastDismissalReason::timed_out, ToastDismissalReason::user_canceled}));
  // A toast that timed out stays in history, while one the user canceled is removed.
  EXPECT_EQ(history(), (std::vector<ToastHistoryEntry>{{"a", "quorvel"}}));
}

TEST_F(ToastsTest, HandlersOfRemovedAndReplacedToastsAreReleased) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  // The handler holds the only remaining reference to the shared int, so the weak pointer expires
  // only when the emulation destroys the handler. Replacing the toast tagged a must do that.
  show(simple_toast("a"), "a", "quorvel", [kept = std::move(alive)](const ToastActivatedArgs&) {});
  show(simple_toast("a2"), "a");
  EXPECT_TRUE(watch.expired());
}

TEST_F(ToastsTest, FailureSwitchesFailEachOperationForOneApplication) {
  // The subject kAppId limits the show failure to this application, so other.app can still show.
  PlatformError unavailable{PlatformErrorCode::unavailable, "notification platform unavailable", 0x803E0105};
  toasts.failures().fail("toasts.show", unavailable, {.subject = std::string(kAppId)});
  EXPECT_EQ(notifier()->show({simple_toast("x"), "t", "quorvel", {}, {}}).error(), unavailable);
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE((*toasts.notifier("other.app"))->show({simple_toast("x"), "t", "quorvel", {}, {}}));

  // Switches without a subject fail these operations for every application. The failing remove
  // leaves other.app's toast in place, as shown() confirms.
  toasts.failures().fail("toasts.notifier", unavailable);
  toasts.failures().fail("toasts.remove", unavailable);
  toasts.failures().fail("toasts.remove_group", unavailable);
  toasts.failures().fail("toasts.history", unavailable);
  EXPECT_FALSE(toasts.notifier(kAppId));
  EXPECT_FALSE(toasts.remove("t", "quorvel", "other.app"));
  EXPECT_FALSE(toasts.remove_group("quorvel", "other.app"));
  EXPECT_FALSE(toasts.history("other.app"));
  EXPECT_EQ(toasts.shown("other.app").size(), 1u);
}

}  // namespace
}  // namespace quorvel::platform::emulated
