// The application menu: its seven submenus, the Window submenu's list and tick, and its failures.

#include "src/menu/app_menu.hpp"

#include <gtest/gtest.h>

#include "src/support/menu_fixture.hpp"
#include "src/support/menu_text.hpp"

namespace quorvel::menu {
namespace {

using testing::menu_lines;
using testing::MenuFixture;

// Returns the lines of the most recently popped-up menu, or an empty list when nothing has popped
// up, so a failed popup shows as a mismatch against an empty vector and never as an index past the
// end.
std::vector<std::string> popped_up(MenuFixture& f) {
  auto popups = f.h.menus.popups();
  if (popups.empty()) return {};
  return menu_lines(popups.back().menu->entries());
}

// The lines of one submenu (its entries, without the indent) out of a whole menu's lines.
std::vector<std::string> submenu(const std::vector<std::string>& lines, const std::string& title) {
  std::vector<std::string> out;
  bool inside = false;
  for (const auto& line : lines) {
    // An unindented line is a submenu heading. It sets `inside` only when it equals "submenu " +
    // title, so the entries of every later submenu are skipped until the next heading.
    if (!line.starts_with("  ")) {
      inside = line == "submenu " + title;
      continue;
    }
    // Drops the two-space indent, so "  minimize" is returned as "minimize".
    if (inside) out.push_back(line.substr(2));
  }
  return out;
}

// One focused main window gives the full menu. The point 12.5, 40 reaches the popup unchanged as a
// logical position, and main's Window entry is a check item.
TEST(AppMenu, SevenSubmenusPopUpAtThePointGiven) {
  MenuFixture f;
  auto main = f.h.window("main");
  // The tick on main's Window entry comes from this focus. Without it the entry would read "main"
  // with no "(ticked)".
  f.h.desktop.window("main")->user_focus();
  ASSERT_TRUE(app_menu_popup(f.app(), main, 12.5, 40));
  ASSERT_EQ(f.h.menus.popups().size(), 1u);
  EXPECT_EQ(f.h.menus.popups()[0].window, "main");
  EXPECT_EQ(f.h.menus.popups()[0].position, (framework::LogicalPosition{12.5, 40}));
  EXPECT_EQ(popped_up(f), (std::vector<std::string>{
                              "submenu Quorvel",
                              "  item app.settings|Settings… [CmdOrCtrl+,]",
                              "  item app.updates|Check for Updates…",
                              "  item app.about|About Quorvel",
                              "  separator",
                              "  item tray.quit|Quit Quorvel",
                              "submenu File",
                              "  item file.newChat|New Chat [CmdOrCtrl+N]",
                              "  item file.newWindow|New Window [CmdOrCtrl+Shift+N]",
                              "  item file.quickChat|Quick Chat",
                              "  item file.upload|Upload to Drive… [CmdOrCtrl+U]",
                              "  separator",
                              "  item file.closeWindow|Close Window [CmdOrCtrl+W]",
                              "submenu Edit",
                              "  undo",
                              "  redo",
                              "  separator",
                              "  cut",
                              "  copy",
                              "  paste",
                              "  item edit.pasteMatch|Paste and Match Style [CmdOrCtrl+Alt+Shift+V]",
                              "  select all",
                              "  separator",
                              "  item edit.find|Find… [CmdOrCtrl+F]",
                              "submenu View",
                              "  item view.palette|Command Palette",
                              "  item view.sidebar|Toggle Sidebar [CmdOrCtrl+\\]",
                              "  separator",
                              "  item view.zoomReset|Actual Size [CmdOrCtrl+0]",
                              "  item view.zoomIn|Zoom In [CmdOrCtrl+=]",
                              "  item view.zoomOut|Zoom Out [CmdOrCtrl+-]",
                              "submenu Go",
                              "  item go.back|Back [CmdOrCtrl+[]",
                              "  item go.forward|Forward [CmdOrCtrl+]]",
                              "  separator",
                              "  item go.inbox|Inbox [CmdOrCtrl+1]",
                              "  item go.chat|Chat [CmdOrCtrl+2]",
                              "  item go.drive|Drive [CmdOrCtrl+3]",
                              "  item go.apps|Apps [CmdOrCtrl+4]",
                              "  item go.workQueues|Work Queues [CmdOrCtrl+5]",
                              "submenu Window",
                              "  minimize",
                              "  item window.popout|Pop Out Current Page [CmdOrCtrl+Shift+O]",
                              "  separator",
                              "  check window.focus.main|main (ticked)",
                              "submenu Help",
                              "  item help.docs|Quorvel Help",
                              "  item help.shortcuts|Keyboard Shortcuts [CmdOrCtrl+/]",
                              "  item help.report|Report a Problem…",
                          }));
}

// Of the six windows, only main and the popout-* ones are listed; quickchat and settings are left
// out. main comes first, then the pop-outs in byte order of their labels: popout-a, popout-a2,
// popout-b1.
TEST(AppMenu, TheWindowSubmenuListsMainThenPopOutsByLabel) {
  MenuFixture f;
  auto main = f.h.window("main");
  f.h.window("popout-b1");
  auto blank = f.h.window("popout-a2");
  f.h.window("popout-a");
  f.h.window("quickchat");
  f.h.window("settings");
  // A title made only of white space, including a no-break space, is listed as "Quorvel", like a
  // title that cannot be read.
  ASSERT_TRUE(blank.set_title(" \t\u00a0 "));
  f.h.desktop.window("popout-b1")->user_focus();
  // A failed title read for popout-a also makes its entry read "Quorvel", so two entries can share
  // a text and differ only by their ids.
  f.h.fail("window.title", "popout-a");

  ASSERT_TRUE(app_menu_popup(f.app(), main, 0, 0));
  EXPECT_EQ(submenu(popped_up(f), "Window"),
            (std::vector<std::string>{
                "minimize",
                "item window.popout|Pop Out Current Page [CmdOrCtrl+Shift+O]",
                "separator",
                "check window.focus.main|main",
                "check window.focus.popout-a|Quorvel",
                "check window.focus.popout-a2|Quorvel",
                "check window.focus.popout-b1|popout-b1 (ticked)",
            }));

  // A focus that cannot be read is no tick; a title with white space around it stays as it is.
  ASSERT_TRUE(main.set_title("  Inbox "));
  // lines[3] is main and lines[6] is popout-b1, because minimize, pop out and the separator come
  // first, then the windows in label order. Failing the focus read removes only popout-b1's tick.
  f.h.fail("window.is_focused", "popout-b1");
  ASSERT_TRUE(app_menu_popup(f.app(), main, 0, 0));
  const auto lines = submenu(popped_up(f), "Window");
  EXPECT_EQ(lines[3], "check window.focus.main|  Inbox ");
  EXPECT_EQ(lines[6], "check window.focus.popout-b1|popout-b1");
}

// A quickchat window is not listed. With no window to list, the separator goes too, leaving just
// the two fixed entries.
TEST(AppMenu, WithNoListedWindowTheWindowSubmenuHasNoSeparator) {
  MenuFixture f;
  auto quick = f.h.window("quickchat");
  ASSERT_TRUE(app_menu_popup(f.app(), quick, 0, 0));
  EXPECT_EQ(
      submenu(popped_up(f), "Window"),
      (std::vector<std::string>{"minimize", "item window.popout|Pop Out Current Page [CmdOrCtrl+Shift+O]"}));
}

// A failed item (go.chat) and a failed popup both return the same internal error, whose message is
// the user-facing "Something went wrong" text.
TEST(AppMenu, AMenuThatCannotBeBuiltOrShownAnswersInternal) {
  MenuFixture f;
  auto main = f.h.window("main");
  const CommandError internal{error_code::kInternal, "Something went wrong in the Quorvel app. Try again."};

  f.h.fail("menu.item", "go.chat");
  auto built = app_menu_popup(f.app(), main, 0, 0);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), internal);

  f.h.fail("menu.popup", "main");
  auto shown = app_menu_popup(f.app(), main, 0, 0);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), internal);
  // The popup failed, so the fixture recorded no popup at all.
  EXPECT_TRUE(f.h.menus.popups().empty());
}

// window_label_order(a, b) is true when a sorts before b. "main" comes before every other label
// but not before itself, so ("a", "main") is false although "a" < "main" by bytes. Any other pair
// compares bytes: a prefix sorts first, uppercase 'B' (0x42) sorts before 'a' (0x61), and the
// UTF-8 lead byte 0xC3 of "é" sorts after ASCII.
TEST(AppMenu, LabelOrderPutsMainFirstThenBytes) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "popout-0", true},
      {"popout-0", "main", false},
      {"main", "main", false},
      {"a", "main", false},
      {"popout-a", "popout-b", true},
      {"popout-a", "popout-ab", true},
      {"popout-ab", "popout-a", false},
      {"popout-B", "popout-a", true},
      {"popout-a", "popout-\xc3\xa9", true},
  };
  // Streams both labels, so a failing case names its pair.
  for (const auto& [a, b, before] : cases) EXPECT_EQ(window_label_order(a, b), before) << a << " " << b;
}

}  // namespace
}  // namespace quorvel::menu
