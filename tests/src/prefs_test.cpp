#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/prefs/desktop_prefs.hpp"

namespace quorvel::prefs {
namespace {

TEST(DesktopPrefsWriter, DefaultsWriteAllFourteenKeysInOrder) {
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
  prefs.notifications_paused_until = -5;
  prefs.theme = "dark \"x\"\n/\u00e9";
  prefs.popouts = {SavedPopoutWindow{"/inbox/1", 100, 0.1, 1280.5, 600}, std::string("/inbox"),
                   SavedPopoutWindow{"/tasks", std::numeric_limits<double>::quiet_NaN(), 0, 1, 1}};
  std::string text = desktop_prefs_write(prefs);
  EXPECT_NE(text.find("  \"notificationsPausedUntil\": -5,\n"), std::string::npos);
  EXPECT_NE(text.find(R"(  "theme": "dark \"x\"\n/é",)"), std::string::npos);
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
  EXPECT_NE(text.back(), '\n');
}

}  // namespace
}  // namespace quorvel::prefs
