// The tray icon: refreshes at most once a second, its menu in each state, its picture and tooltip.

#include "src/tray/tray.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/log.hpp"
#include "src/support/menu_fixture.hpp"
#include "src/support/menu_text.hpp"
#include "src/tray/badge.hpp"

namespace quorvel::tray {
namespace {

using namespace std::chrono_literals;
using testing::menu_lines;
using testing::MenuFixture;

// Builds an image whose every pixel is {10, 20, 30, 255}, so tests can tell base-icon pixels from
// badge pixels.
framework::Image solid(uint32_t width, uint32_t height) {
  framework::Image image{width, height, {}};
  for (uint32_t i = 0; i < width * height; ++i) image.rgba.insert(image.rgba.end(), {10, 20, 30, 255});
  return image;
}

// The tray menu's entries as the text lines menu_lines produces.
std::vector<std::string> tray_menu(MenuFixture& f) {
  return menu_lines(f.tray_icon().menu->entries());
}

TEST(TrayRefresh, RequestsWithinASecondLeaveOneRefreshAtItsEnd) {
  MenuFixture f;
  const base::Instant start = base::mono_now();
  tray_request_refresh(f.app());  // never refreshed: at once
  EXPECT_EQ(*f.tray().last_refresh.lock(), start);
  const auto first = f.tray_icon().menu;

  // The count changes only after the first refresh, so an unchanged tooltip shows that the later
  // requests have not refreshed yet.
  f.notify().unread = 4;
  tray_request_refresh(f.app());
  f.advance(300ms);
  tray_request_refresh(f.app());
  f.advance(300ms);
  tray_request_refresh(f.app());
  // 300 + 300 + 399 = 999 ms, one millisecond short of a second after the first refresh, so the
  // menu and tooltip are still the first ones.
  f.advance(399ms);
  EXPECT_EQ(f.tray_icon().menu, first);
  EXPECT_EQ(f.tray_icon().tooltip, "Quorvel");

  // At exactly 1000 ms the single pending refresh runs, reads the count of 4 and stamps start + 1
  // s.
  f.advance(1ms);
  const auto second = f.tray_icon().menu;
  EXPECT_NE(second, first);
  EXPECT_EQ(f.tray_icon().tooltip, "Quorvel — 4 unread");
  EXPECT_EQ(*f.tray().last_refresh.lock(), start + 1s);
  EXPECT_FALSE(f.tray().refresh_pending);
  f.advance(3s);
  EXPECT_EQ(f.tray_icon().menu, second);  // the three requests gave one refresh

  // 1.5 s after a refresh, and exactly 1 s after one: at once.
  tray_refresh(f.app());
  // tray_refresh refreshes directly and stamps the time; the next checks measure from here.
  const base::Instant refreshed = base::mono_now();
  f.advance(1500ms);
  f.notify().unread = 5;
  // 1.5 s have passed, more than the one-second gap, so this request refreshes at once and
  // last_refresh moves to refreshed + 1500 ms.
  tray_request_refresh(f.app());
  EXPECT_EQ(*f.tray().last_refresh.lock(), refreshed + 1500ms);
  EXPECT_EQ(f.tray_icon().tooltip, "Quorvel — 5 unread");
  f.advance(1s);
  // Exactly 1 s after the last refresh also counts as due: the request runs at once and nothing
  // stays pending.
  tray_request_refresh(f.app());
  EXPECT_EQ(*f.tray().last_refresh.lock(), refreshed + 2500ms);
  EXPECT_FALSE(f.tray().refresh_pending);
}

TEST(TrayRefresh, ARequestWhileTheDelayedRefreshWaitsIsAbsorbedButOneAfterItStartsIsNot) {
  MenuFixture f;
  tray_request_refresh(f.app());
  f.advance(500ms);
  // At 500 ms the delayed refresh for 1 s is already waiting, so this request only leaves
  // refresh_pending set.
  tray_request_refresh(f.app());
  EXPECT_TRUE(f.tray().refresh_pending);
  f.advance(500ms);  // the delayed refresh ran at 1 s
  EXPECT_FALSE(f.tray().refresh_pending);
  f.notify().unread = 2;
  tray_request_refresh(f.app());  // just after it: waits for the next second
  EXPECT_TRUE(f.tray().refresh_pending);
  EXPECT_EQ(f.tray_icon().tooltip, "Quorvel");
  // The new request's refresh fires one second after the one at 1 s and reads the count of 2 set
  // before it.
  f.advance(1s);
  EXPECT_EQ(f.tray_icon().tooltip, "Quorvel — 2 unread");
}

TEST(TrayRefresh, WithoutATrayIconOnlyTheTimeIsRecorded) {
  MenuFixture f({.tray_icon = false});
  // With no tray icon, tray_refresh still stamps last_refresh, and no tray named "quorvel" exists.
  tray_refresh(f.app());
  EXPECT_EQ(*f.tray().last_refresh.lock(), base::mono_now());
  EXPECT_FALSE(f.h.menus.tray("quorvel"));
}

TEST(TrayRefresh, TheTooltipFollowsTheCountAndTheLogShowsEachChange) {
  MenuFixture f;
  log::Capture capture;
  // The repeated count of 1 gives the same tooltip twice, so four refreshes leave three log lines.
  const std::pair<uint32_t, const char*> cases[] = {
      {1, "Quorvel — 1 unread"}, {1, "Quorvel — 1 unread"}, {10, "Quorvel — 10 unread"}, {0, "Quorvel"}};
  for (const auto& [count, tooltip] : cases) {
    f.notify().unread = count;
    tray_refresh(f.app());
    EXPECT_EQ(f.tray_icon().tooltip, tooltip);
  }
  EXPECT_EQ(
      capture.messages(log::Level::info, "quorvel_desktop_lib::tray"),
      (std::vector<std::string>{"tray tooltip set to Quorvel — 1 unread",
                                "tray tooltip set to Quorvel — 10 unread", "tray tooltip set to Quorvel"}));
}

TEST(TrayRefresh, ASquarePictureGetsTheBadgeInItsBottomRightCorner) {
  MenuFixture f({.default_icon = solid(32, 32)});
  EXPECT_EQ(f.tray_icon().icon, solid(32, 32));

  f.notify().unread = 3;
  tray_refresh(f.app());
  auto expected = solid(32, 32);
  // A 32-pixel square gets a disc of radius 0.32 × 32 = 10.24 centred at 32 − 10.24 − 0.5 = 21.26
  // on both axes.
  badge_render(expected.rgba, 32, 32 - 10.24f - 0.5f, 32 - 10.24f - 0.5f, 10.24f, "3");
  ASSERT_TRUE(f.tray_icon().icon);
  EXPECT_EQ(*f.tray_icon().icon, expected);
  // (row 21 × 32 + column 31) × 4 is that pixel's red byte; 217 is the disc's red.
  EXPECT_EQ(f.tray_icon().icon->rgba[(21 * 32 + 31) * 4], 217);  // the disc touches the right edge
  EXPECT_EQ(f.tray_icon().icon->rgba[(31 * 32 + 21) * 4], 217);  // and the bottom edge
  EXPECT_EQ(f.tray_icon().icon->rgba[0], 10);                    // top-left: the base icon

  // A zero count shows the stored base icon again, with no disc.
  f.notify().unread = 0;
  tray_refresh(f.app());
  EXPECT_EQ(f.tray_icon().icon, solid(32, 32));
  EXPECT_EQ(*f.tray().base_icon.lock(), solid(32, 32));  // the base icon itself is never drawn on
}

TEST(TrayRefresh, OtherPicturesAreShownUnmarkedOrLeftAlone) {
  // A base that is not square (32 × 16) is shown as it is, even with unread items.
  MenuFixture wide({.default_icon = solid(32, 16)});
  wide.notify().unread = 3;
  tray_refresh(wide.app());
  EXPECT_EQ(wide.tray_icon().icon, solid(32, 16));

  // With no base icon the tray has no icon, while the tooltip still follows the count.
  MenuFixture none;
  none.notify().unread = 3;
  tray_refresh(none.app());
  EXPECT_FALSE(none.tray_icon().icon);
  EXPECT_EQ(none.tray_icon().tooltip, "Quorvel — 3 unread");
}

TEST(TrayRefresh, FailuresLeaveWhatTheTrayShowedAndTheRestGoesOn) {
  MenuFixture f({.default_icon = solid(32, 32)});
  const auto menu = f.tray_icon().menu;
  f.notify().unread = 2;
  // The failing "tray.open" item stops the new menu, yet the icon and tooltip after it still
  // update.
  f.h.fail("menu.item", "tray.open");  // the menu cannot be built
  tray_refresh(f.app());
  EXPECT_EQ(f.tray_icon().menu, menu);
  EXPECT_NE(f.tray_icon().icon, solid(32, 32));
  EXPECT_EQ(f.tray_icon().tooltip, "Quorvel — 2 unread");

  f.notify().unread = 5;
  // Set-menu and set-icon failing together leave the old menu, while the tooltip still changes.
  f.h.fail("tray.set_menu", "quorvel");
  f.h.fail("tray.set_icon", "quorvel");
  tray_refresh(f.app());
  EXPECT_EQ(f.tray_icon().menu, menu);
  EXPECT_EQ(f.tray_icon().tooltip, "Quorvel — 5 unread");

  // The capture starts here, so only this refresh's log lines are counted.
  log::Capture capture;
  f.h.fail("tray.set_tooltip", "quorvel");
  f.notify().unread = 6;
  tray_refresh(f.app());
  // A failed set_tooltip keeps the old text.
  EXPECT_EQ(f.tray_icon().tooltip, "Quorvel — 5 unread");
  EXPECT_TRUE(capture.messages("quorvel_desktop_lib::tray").empty());  // an unchanged tooltip is not logged
}

TEST(TrayMenu, SignedOut) {
  MenuFixture f;
  // Signed out: entries marked (off) are shown but not enabled, and there is no Sign Out entry.
  tray_refresh(f.app());
  EXPECT_EQ(tray_menu(f), (std::vector<std::string>{
                              "item tray.open|Open Quorvel",
                              "item tray.quickchat|Quick Chat (off)",
                              "separator",
                              "item tray.inbox|Inbox (off)",
                              "separator",
                              "submenu Pause notifications",
                              "  item tray.pause.1h|For 1 hour",
                              "  item tray.pause.tomorrow|Until tomorrow 9:00",
                              "  item tray.pause.off|Off (off)",
                              "item tray.settings|Settings…",
                              "item tray.updates|Check for Updates…",
                              "separator",
                              "item tray.quit|Quit Quorvel",
                          }));
}

TEST(TrayMenu, SignedInWithUnreadItemsWhilePaused) {
  prefs::DesktopPrefs prefs;
  // The pause ends 60 000 ms past the base value; advancing the clock by 60 s below makes it run
  // out.
  prefs.notifications_paused_until = 1'767'225'600'000 + 60'000;
  MenuFixture f({.prefs = prefs});
  f.sign_in(true);
  f.notify().unread = 12;
  *f.notify().latest.lock() = {{"n2", "Second"}, {"n1", "First"}};
  tray_refresh(f.app());
  // Signed in enables Quick Chat and the inbox and adds Sign Out; the pause renames the submenu
  // and enables its Off item.
  EXPECT_EQ(tray_menu(f), (std::vector<std::string>{
                              "item tray.open|Open Quorvel",
                              "item tray.quickchat|Quick Chat",
                              "separator",
                              "item tray.inbox|Inbox (12 unread)",
                              "item tray.item.n2|Second",
                              "item tray.item.n1|First",
                              "separator",
                              "submenu Notifications paused",
                              "  item tray.pause.1h|For 1 hour",
                              "  item tray.pause.tomorrow|Until tomorrow 9:00",
                              "  item tray.pause.off|Off",
                              "item tray.settings|Settings…",
                              "item tray.updates|Check for Updates…",
                              "separator",
                              "item tray.signout|Sign Out",
                              "item tray.quit|Quit Quorvel",
                          }));

  // The pause runs out: the same menu reads as not paused again.
  f.clock.advance(60s);
  tray_refresh(f.app());
  // Index 7 is the submenu line and 10 its Off item, counted in the list above.
  EXPECT_EQ(tray_menu(f)[7], "submenu Pause notifications");
  EXPECT_EQ(tray_menu(f)[10], "  item tray.pause.off|Off (off)");
}

TEST(TrayMenu, RecentItemsStayEnabledWhenSignedOutAndQuickChatCanBeOff) {
  auto config = config::runtime_config_builtin("stable");
  config.quick_chat_enabled = false;
  MenuFixture f({.config = config});
  f.notify().unread = 1;
  *f.notify().latest.lock() = {{"n1", "Hello"}};
  tray_refresh(f.app());
  // With Quick Chat off in the config its entry is left out entirely, so the inbox moves to third;
  // signed out the inbox is off but the recent item n1 is not.
  const auto lines = tray_menu(f);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{"item tray.open|Open Quorvel", "separator",
                                      "item tray.inbox|Inbox (1 unread) (off)", "item tray.item.n1|Hello",
                                      "separator"}));
}

TEST(TrayMenu, TitlesAreCutToSixtyCharacters) {
  const std::string sixty(60, 'a');
  std::string accents;
  // 61 two-byte characters: the cut keeps 60 of them, the first 120 bytes.
  for (int i = 0; i < 61; ++i) accents += "é";
  std::string emoji = std::string(59, 'b') + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80";  // two 4-byte characters
  struct Case {
    std::string title;
    std::string shown;
  };
  // Cutting counts characters, not bytes, and never splits one: 59 b's plus the first 4-byte
  // character make the 60.
  const Case cases[] = {
      {sixty + "b", sixty},
      {sixty, sixty},
      {"", ""},
      {accents, accents.substr(0, 120)},
      {emoji, std::string(59, 'b') + "\xF0\x9F\x98\x80"},
  };
  MenuFixture f;
  for (const auto& c : cases) {
    *f.notify().latest.lock() = {{"id", c.title}};
    auto menu = tray_build_menu(f.app());
    ASSERT_TRUE(menu);
    // Entry 4 is the one recent item: open, quick chat, a separator and the inbox come before it
    // in the default menu.
    EXPECT_EQ(menu->entries()[4].text, c.shown);
  }
}

}  // namespace
}  // namespace quorvel::tray
