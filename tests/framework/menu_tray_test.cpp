// Menus and the tray icon: building, pop-ups, choices, clicks and failures.

#include <gtest/gtest.h>

#include "harness.hpp"

namespace quorvel::framework::testing {
namespace {

// Fixture whose menu handler appends every menu id it is given to `chosen`, so tests can check
// both which choices arrived and how many.
class MenuTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered on the builder before h.build(), so the application built on the next line is
    // made with this handler.
    h.builder.on_menu_event([this](const App&, const std::string& id) { chosen.push_back(id); });
    h.build();
  }
  Harness h;
  std::vector<std::string> chosen;
};

TEST_F(MenuTrayTest, APopupChoiceReachesTheMenuHandlerOnce) {
  auto window = h.window("main");
  // The File items built with true and with false give the test one item that can be chosen and
  // one that can't; Window mixes a predefined item with a check item.
  auto built = h.app->create_menu(
      {menu::submenu("File", {menu::item("file.newWindow", "New Window", true, "CmdOrCtrl+Shift+N"),
                              menu::separator(), menu::item("file.off", "Off", false)}),
       menu::submenu("Window", {menu::predefined(PredefinedItem::minimize),
                                menu::check("window.focus.main", "Quorvel", true)})});
  ASSERT_TRUE(built);
  ASSERT_TRUE(window.popup_menu(*built, {12, 34}));
  ASSERT_EQ(h.menus.popups().size(), 1u);
  EXPECT_EQ(h.menus.popups()[0].window, "main");
  EXPECT_EQ(h.menus.popups()[0].position, (LogicalPosition{12, 34}));
  // The item built with false can't be chosen, and the refused choice leaves the menu open for the
  // next line.
  EXPECT_FALSE(h.menus.choose("file.off"));
  EXPECT_TRUE(h.menus.choose("file.newWindow"));
  EXPECT_FALSE(h.menus.choose("window.focus.main"));  // the menu closed with the first choice
  // Until the loop runs its pending work the handler has seen nothing; one pump delivers the
  // single choice.
  h.pump();
  EXPECT_EQ(chosen, std::vector<std::string>{"file.newWindow"});
}

TEST_F(MenuTrayTest, AnItemThatCannotBeCreatedFailsTheMenu) {
  // Only the creation of item go.inbox fails, and only once, because fail() defaults to one time.
  h.fail("menu.item", "go.inbox");
  EXPECT_FALSE(h.app->create_menu(
      {menu::submenu("Go", {menu::item("go.back", "Back"), menu::item("go.inbox", "Inbox")})}));
  // The same item now builds, because the menu above used up the one failure.
  EXPECT_TRUE(h.app->create_menu({menu::item("go.inbox", "Inbox")}));
  auto bad = h.app->create_menu({menu::item("x", "X", true, "CmdOrCtrl+Nope")});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "menu item `x` has an invalid accelerator: `Nope` is not a key");
}

TEST_F(MenuTrayTest, TheTrayIconOpensItsMenuOnTheRightButtonAndReportsClicks) {
  std::vector<TrayEvent> clicks;
  auto menu =
      *h.app->create_menu({menu::item("tray.open", "Open Quorvel"), menu::item("tray.quit", "Quit Quorvel")});
  TrayIconSettings settings;
  settings.id = "quorvel";
  settings.tooltip = "Quorvel";
  settings.menu = menu;
  settings.show_menu_on_left_click = false;
  settings.on_event = [&](const TrayIcon& icon, const TrayEvent& event) {
    EXPECT_EQ(icon.id(), "quorvel");
    clicks.push_back(event);
  };
  ASSERT_TRUE(h.app->create_tray_icon(settings));
  EXPECT_FALSE(h.app->create_tray_icon(settings));  // one icon per id

  // Because show_menu_on_left_click is false, a left click is reported to on_event but opens no
  // menu, which the next line checks.
  EXPECT_TRUE(
      h.menus.click_tray("quorvel", {TrayEvent::Kind::click, MouseButton::left, ButtonState::up, {}}));
  EXPECT_FALSE(h.menus.open_menu());
  EXPECT_TRUE(
      h.menus.click_tray("quorvel", {TrayEvent::Kind::click, MouseButton::right, ButtonState::up, {}}));
  EXPECT_TRUE(h.menus.choose("tray.quit"));
  h.pump();
  // Both clicks reach on_event, while the menu choice goes to the menu handler instead.
  EXPECT_EQ(clicks.size(), 2u);
  EXPECT_EQ(chosen, std::vector<std::string>{"tray.quit"});

  auto icon = h.app->tray_by_id("quorvel");
  ASSERT_TRUE(icon);
  ASSERT_TRUE(icon->set_tooltip("Quorvel — 3 unread"));
  ASSERT_TRUE(icon->set_icon(Image{1, 1, {1, 2, 3, 4}}));
  EXPECT_EQ(h.menus.tray("quorvel")->tooltip, "Quorvel — 3 unread");
  h.fail("tray.set_menu", "quorvel");
  EXPECT_FALSE(icon->set_menu(std::nullopt));
  EXPECT_EQ(h.menus.tray("quorvel")->menu, menu.native());  // the old menu stays
  ASSERT_TRUE(h.app->remove_tray_icon("quorvel"));
  EXPECT_FALSE(h.menus.tray("quorvel"));
  EXPECT_FALSE(h.app->tray_by_id("quorvel"));
}

TEST_F(MenuTrayTest, TheOverlayIconSitsOnTheWindowsTaskbarButton) {
  auto window = h.window("main");
  // 32 × 32 pixels at four bytes each is 4096 bytes.
  ASSERT_TRUE(window.set_overlay_icon(Image{32, 32, std::vector<uint8_t>(4096, 0)}));
  EXPECT_EQ(h.desktop.window("main")->overlay_icon()->width, 32u);
  ASSERT_TRUE(window.set_overlay_icon(std::nullopt));
  EXPECT_FALSE(h.desktop.window("main")->overlay_icon());
}

}  // namespace
}  // namespace quorvel::framework::testing
