/*
 * Checks the desktop prefs JSON writer and reader. The writer's text is fixed: two-space indent, a
 * set key order, null for unset options, and no trailing newline. The reader must round-trip the
 * writer's output, fail as a whole on any error, and take either an object or a positional array.
 * Keys the writer emits but the reader ignores must come back as defaults.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/prefs/desktop_prefs.hpp"

namespace quorvel::prefs {
namespace {

TEST(DesktopPrefsWriter, DefaultsWriteAllFourteenKeysInOrder) {
  // Unset options are written as null and empty lists as [], so every one of the fourteen keys is
  // present even for defaults.
  EXPECT_EQ(desktop_prefs_write(desktop_prefs_default()),
            "{\n"
            "  \"launchAtLogin\": true,\n"
            "  \"closeToTray\": true,\n"
            "  \"quickChatShortcut\": \"Control+Shift+Space\",\n"
            "  \"updateChannel\": \"stable\",\n"
            "  \"notificationsPausedUntil\": null,\n"
            "  \"firstRunDone\": false,\n"
            "  \"notificationsOptedIn\": null,\n"
            "  \"theme\": null,\n"
            "  \"serverUrl\": null,\n"
            "  \"popouts\": [],\n"
            "  \"closeHintShown\": false,\n"
            "  \"driveEnabled\": null,\n"
            "  \"managed\": [],\n"
            "  \"quickChatShortcutError\": null\n"
            "}");
}

TEST(DesktopPrefsWriter, PopoutsNumbersAndTexts) {
  DesktopPrefs prefs;
  // A negative pause time is written as a plain integer, with no fraction.
  prefs.notifications_paused_until = -5;
  // The quote and the newline must be escaped, while the slash and the accented letter are written
  // as they are.
  prefs.theme = "dark \"x\"\n/\u00e9";
  // The popout list mixes both saved forms, a window with its geometry and a bare route; the last
  // window has a NaN x.
  prefs.popouts = {SavedPopoutWindow{"/inbox/1", 100, 0.1, 1280.5, 600}, std::string("/inbox"),
                   SavedPopoutWindow{"/tasks", std::numeric_limits<double>::quiet_NaN(), 0, 1, 1}};
  std::string text = desktop_prefs_write(prefs);
  EXPECT_NE(text.find("  \"notificationsPausedUntil\": -5,\n"), std::string::npos);
  EXPECT_NE(text.find(R"(  "theme": "dark \"x\"\n/é",)"), std::string::npos);
  // Doubles with whole values are written with a trailing .0. The window whose x is NaN is written
  // as its bare route, /tasks, not as an object.
  EXPECT_NE(text.find("  \"popouts\": [\n"
                      "    {\n"
                      "      \"route\": \"/inbox/1\",\n"
                      "      \"x\": 100.0,\n"
                      "      \"y\": 0.1,\n"
                      "      \"width\": 1280.5,\n"
                      "      \"height\": 600.0\n"
                      "    },\n"
                      "    \"/inbox\",\n"
                      "    \"/tasks\"\n"
                      "  ],\n"),
            std::string::npos)
      << text;
  // The text ends with the closing brace and no newline.
  EXPECT_NE(text.back(), '\n');
}

}  // namespace
}  // namespace quorvel::prefs

namespace quorvel::prefs {
namespace {

TEST(DesktopPrefsReader, EmptyObjectGivesDefaultsAndIgnoredKeysStayOut) {
  EXPECT_EQ(desktop_prefs_read("{}"), desktop_prefs_default());
  // managed and quickChatShortcutError are ignored on read even when present, and the unknown key
  // future is skipped, while theme still reads normally.
  auto read =
      desktop_prefs_read(R"({"managed": ["AutoUpdate"], "quickChatShortcutError": "x", "future": {"a": 1},
                                     "theme": "dark"})");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->managed.empty());
  EXPECT_EQ(read->quick_chat_shortcut_error, std::nullopt);
  EXPECT_EQ(read->theme, "dark");
}

TEST(DesktopPrefsReader, RoundTripsWhatTheWriterWrites) {
  DesktopPrefs prefs;
  // A millisecond count too large for 32 bits checks that integers round-trip at 64-bit width.
  prefs.notifications_paused_until = 1'767'225'600'000;
  prefs.server_url = "https://corp.example";
  prefs.popouts = {SavedPopoutWindow{"/inbox/1", -10.5, 20, 800, 600}, std::string("/inbox")};
  prefs.drive_enabled = false;
  EXPECT_EQ(desktop_prefs_read(desktop_prefs_write(prefs)), prefs);
}

TEST(DesktopPrefsReader, AnyErrorFailsTheWholeRead) {
  struct Case {
    const char* text;
    const char* message;  // empty: only that it fails
  };
  // The cases are: a string where a boolean belongs; a window lacking height, which matches
  // neither popout form; null for the list; a fractional pause time; a repeated key; text after
  // the object; an array whose thirteenth element, in managed's place, is a number; and a leading
  // byte-order mark.
  const Case cases[] = {
      {R"({"closeToTray": "false", "theme": "dark"})", ""},
      {R"({"popouts": [{"route": "/a", "x": 1, "y": 2, "width": 3}]})",
       "data did not match any variant of untagged enum SavedPopout"},
      {R"({"popouts": null})", ""},
      {R"({"notificationsPausedUntil": 1.5})", ""},
      {R"({"theme": "a", "theme": "b"})", "duplicate field `theme`"},
      {R"({} x)", ""},
      {R"([true, true, "C", "stable", null, false, null, null, null, [], false, null, 1])", ""},
      {"\xEF\xBB\xBF{}", ""},
  };
  for (const auto& c : cases) {
    auto read = desktop_prefs_read(c.text);
    ASSERT_FALSE(read) << c.text;
    // An empty message means the case only checks that the read fails.
    if (*c.message) {
      EXPECT_EQ(read.error(), c.message) << c.text;
    }
  }
}

TEST(DesktopPrefsReader, AcceptedShapes) {
  // A window object with an extra member still reads, with that member dropped; a negative pause
  // time is accepted.
  auto extra_member = desktop_prefs_read(
      R"({"popouts": [{"route": "/a", "x": 1, "y": 2, "width": 3, "height": 4, "z": true}, "/inbox"],
          "notificationsPausedUntil": -1})");
  ASSERT_TRUE(extra_member);
  EXPECT_EQ(extra_member->popouts[0], SavedPopout(SavedPopoutWindow{"/a", 1, 2, 3, 4}));
  EXPECT_EQ(extra_member->popouts[1], SavedPopout(std::string("/inbox")));
  EXPECT_EQ(extra_member->notifications_paused_until, -1);

  // The array form fills fields in key order and leaves the rest at their defaults, so the update
  // channel stays stable.
  auto array = desktop_prefs_read(R"([false, false, "Alt+Q"])");
  ASSERT_TRUE(array);
  EXPECT_FALSE(array->launch_at_login);
  EXPECT_EQ(array->quick_chat_shortcut, "Alt+Q");
  EXPECT_EQ(array->update_channel, "stable");
}

}  // namespace
}  // namespace quorvel::prefs
