// Commands the dispatcher answers with another module's body, and the commands it leaves unanswered.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "framework/event_loop.hpp"
#include "runtime/one_shot.hpp"
#include "src/commands/routes.hpp"
#include "src/support/dispatch_fixture.hpp"

namespace quorvel::commands::testing {
namespace {

// Tests that the dispatcher sends commands to the module that owns them, and that commands with no
// route come back as "not found". Each test starts the fixture and sends a command name with JSON
// arguments through answer or call. It then checks the reply text and the state the handler
// changed, either in shared module state (notify_state, windows_state, auth_state) or in the
// emulated desktop h. A bad argument comes back as a JSON string naming the argument and the
// command. A handler failure comes back as an object holding a code and a fixed user-facing
// message.
class Routed : public DispatchFixture {};

TEST_F(Routed, BadgeCountsAreWholeNumbersInRange) {
  start();
  // A valid count answers with JSON null. It also stores the number in the notify state's unread
  // counter and turns on the main window's overlay icon.
  EXPECT_EQ(answer("badge_set", R"({"count":12})"), "null");
  EXPECT_EQ(notify_state->unread.load(), 12u);
  EXPECT_TRUE(h.desktop.window("main")->overlay_icon());
  // Each refused payload is paired with the deserializer's reason. The reply puts the argument and
  // command names in front of that reason and dumps the result as a JSON string. 4294967296 is
  // 2^32, one past the largest u32.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"count":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"count":"3"})", "invalid type: string \"3\", expected u32"},
      {R"({})", "command badge_set missing required key count"},
  };
  for (const auto& [args, reason] : refused) {
    EXPECT_EQ(answer("badge_set", args),
              framework::Json(std::string("invalid args `count` for command `badge_set`: ") + reason).dump())
        << args;
  }
  // None of the refused calls touched the counter, so the earlier value of 12 is still there.
  EXPECT_EQ(notify_state->unread.load(), 12u);
  // A count of zero is accepted and clears the overlay icon rather than being refused.
  EXPECT_EQ(answer("badge_set", R"({"count":0})"), "null");
  EXPECT_FALSE(h.desktop.window("main")->overlay_icon());
}

TEST_F(Routed, TheApplicationMenuPopsUpWhereThePageAsks) {
  start();
  // x is fractional and y is written as an integer; both are read as numbers, as the position
  // checks below show.
  EXPECT_EQ(answer("app_menu_popup", R"({"x":10.5,"y":20})"), "null");
  auto popups = h.menus.popups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].window, "main");
  EXPECT_EQ(popups[0].position.x, 10.5);
  EXPECT_EQ(popups[0].position.y, 20);
  // Giving x alone is not enough: the reply names y, the key that is missing.
  EXPECT_EQ(
      answer("app_menu_popup", R"({"x":1})"),
      R"("invalid args `y` for command `app_menu_popup`: command app_menu_popup missing required key y")");
  // From here on, a menu popup on main fails. The reply is the generic "internal" object and
  // carries none of the failure's detail.
  h.fail("menu.popup", "main");
  EXPECT_EQ(answer("app_menu_popup", R"({"x":1,"y":2})"),
            R"({"code":"internal","message":"Something went wrong in the Quorvel app. Try again."})");
}

TEST_F(Routed, WindowCommandsReachTheWindowsModule) {
  start();
  EXPECT_EQ(answer("app_ready"), "null");
  EXPECT_TRUE(windows_state->main_ready.load());
  EXPECT_EQ(answer("quickchat_hide"), "null");
  // A conversation id containing "../" is well-formed text, but the handler refuses it with
  // not_allowed.
  EXPECT_EQ(answer("quickchat_continue", R"({"conversationId":"../x"})"),
            R"({"code":"not_allowed","message":"That conversation can't be opened."})");
  EXPECT_EQ(answer("window_title_double_click"), "null");
}

TEST_F(Routed, APopOutIsOpenedByATaskThatReadsItsOwnArguments) {
  start();
  // call is used instead of answer so that ok() can be checked. A null title is accepted.
  auto reply = call("window_popout", R"({"route":"/inbox/7","title":null})");
  ASSERT_TRUE(reply->ok()) << reply->json();
  // On success the reply is a JSON string holding the new window's label, which the desktop then
  // knows as a window.
  const std::string label = framework::Json::parse(reply->json()).get<std::string>();
  EXPECT_TRUE(label.starts_with("popout-")) << label;
  EXPECT_TRUE(h.desktop.window(label));
  EXPECT_EQ(
      answer("window_popout", R"({"route":7})"),
      R"("invalid args `route` for command `window_popout`: invalid type: integer `7`, expected a string")");
  // A full URL to another host is refused with not_allowed, while the path /inbox/7 above was
  // accepted.
  EXPECT_EQ(answer("window_popout", R"({"route":"https://elsewhere.example/"})"),
            R"({"code":"not_allowed","message":"That page can't be popped out."})");
}

TEST_F(Routed, CommandsWhoseOwnersAreMissingAreNotFound) {
  start();
  std::size_t left_out = 0;
  // Every command in the context table that find_route knows is skipped; each remaining command is
  // counted and called with no arguments.
  for (const auto& command : context::kCommands) {
    if (find_route(command.name)) continue;
    ++left_out;
    auto reply = call(std::string(command.name));
    EXPECT_FALSE(reply->ok());
    // The failure body is a JSON string, so the expected text carries its own quotes.
    EXPECT_EQ(reply->json(), fmt::format("\"Command {} not found\"", command.name));
  }
  // This sum matches only if command_routes has exactly one entry per routed table command, so it
  // holds no route for a name outside kCommands.
  EXPECT_EQ(left_out + command_routes().size(), context::kCommands.size());
}

}  // namespace
}  // namespace quorvel::commands::testing

namespace quorvel::commands::testing {
namespace {

TEST_F(Routed, CancellingASignInReleasesItAndCancellingNothingIsFine) {
  start();
  // Cancelling when nothing is pending still answers null and leaves the slot empty.
  EXPECT_EQ(answer("auth_cancel_sign_in"), "null");
  EXPECT_FALSE(auth_state->pending.lock()->has_value());

  // The sender becomes the pending sign-in's callback. The test keeps the receiver to see whether
  // the sender was dropped.
  auto [sender, receiver] = runtime::one_shot<std::string>();
  PendingSignIn pending;
  pending.callback.emplace(std::move(sender));
  // canceled is copied out before pending is moved into the auth state, so the test can still read
  // the flag after the handler has taken the entry.
  const auto canceled = pending.canceled;
  auth_state->pending.lock()->emplace(std::move(pending));
  EXPECT_EQ(answer("auth_cancel_sign_in"), "null");
  // Cancelling sets the flag and empties the slot. Emptying the slot drops the sender, which
  // closes the receiver checked below.
  EXPECT_TRUE(canceled->load());
  EXPECT_FALSE(auth_state->pending.lock()->has_value());
  // The deep-link router can no longer hand this sign-in a callback.
  EXPECT_EQ(receiver.try_receive().error(), runtime::TryReceiveError::closed);
}

}  // namespace
}  // namespace quorvel::commands::testing

namespace quorvel::commands::testing {
namespace {

TEST_F(Routed, TheWebUiReachesFiveMenuItemsAndNoOthers) {
  start();
  auto& page = h.desktop.window("main")->page();
  // The page subscribes to the menu event, and the loop is pumped until the subscription is in
  // place. Without that wait, an event emitted later could be missed, and the empty-events check
  // below would pass for the wrong reason.
  auto listening = page.listen("quorvel://menu");
  h.pump_until([&] { return listening->ready(); });
  EXPECT_EQ(answer("menu_invoke", R"({"id":"view.zoomIn"})"), "null");
  // zoomIn takes the page from 1.0 to 1.1.
  EXPECT_EQ(*page.zoom(), 1.1);
  EXPECT_EQ(answer("menu_invoke", R"({"id":"view.zoomReset"})"), "null");
  EXPECT_EQ(*page.zoom(), 1.0);
  // Quitting, the settings page, tray items and ids the menu would hand to the web UI are all ignored.
  for (const char* id : {"app.settings", "tray.quit", "", "custom.thing", "View.zoomIn"}) {
    // The empty id and the id that differs only in case also answer null, so ids that are not
    // accepted are silently ignored rather than reported.
    EXPECT_EQ(answer("menu_invoke", framework::Json{{"id", id}}.dump()), "null") << id;
  }
  // After pumping, no menu event has reached the page and the loop has not ended, so "tray.quit"
  // did not quit. The zoom also stayed at 1.0.
  h.pump();
  EXPECT_TRUE(page.events().empty());
  EXPECT_FALSE(h.app->loop().ended());
  EXPECT_EQ(*page.zoom(), 1.0);
  // A null id is not ignored: it is an argument error, because the argument must be a string.
  EXPECT_EQ(answer("menu_invoke", R"({"id":null})"),
            R"("invalid args `id` for command `menu_invoke`: invalid type: null, expected a string")");
}

}  // namespace
}  // namespace quorvel::commands::testing
