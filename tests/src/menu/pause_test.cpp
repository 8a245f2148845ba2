// Pausing notifications: the end of each choice in local time, across daylight-saving changes, and what a
// pause does to the preferences and the tray.

#include "src/menu/pause.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/log.hpp"
#include "src/support/menu_fixture.hpp"
#include "src/support/menu_text.hpp"

namespace quorvel::menu {
namespace {

constexpr int64_t kHour = 3'600'000;
constexpr int64_t kMinute = 60'000;

// The process's time zone for one test. A zone at UTC in winter and UTC+1 in summer whose clock changes at
// 09:00 local time: on 2026-03-29 it jumps from 09:00 to 10:00, on 2026-10-25 it goes back from 10:00 to
// 09:00, so 09:00 does not exist on the first day and occurs twice on the second.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

constexpr const char* kNineOClockChanges = "XST0XDT,M3.5.0/9,M10.5.0/10";

// Milliseconds since 1970 of a UTC time.
int64_t utc(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return static_cast<int64_t>(::timegm(&t)) * 1000;
}

TEST(NotificationsPauseEnd, TomorrowIsNineOClockLocalTimeOnTheNextDay) {
  ScopedTimeZone zone(kNineOClockChanges);
  struct Case {
    const char* what;
    int64_t now;
    int64_t end;
  };
  const Case cases[] = {
      {"23:30 in winter", utc(2026, 1, 1, 23, 30), utc(2026, 1, 1, 23, 30) + 9 * kHour + 30 * kMinute},
      {"00:30 in winter", utc(2026, 1, 1, 0, 30), utc(2026, 1, 1, 0, 30) + 32 * kHour + 30 * kMinute},
      {"the last day of a month", utc(2026, 1, 31, 12, 0), utc(2026, 2, 1, 9, 0)},
      {"the last day of a year", utc(2026, 12, 31, 23, 59), utc(2027, 1, 1, 9, 0)},
      // 09:00 of 03-29 does not exist: a day on from now.
      {"the eve of the jump", utc(2026, 3, 28, 23, 30), utc(2026, 3, 28, 23, 30) + 24 * kHour},
      // Early on the day of the jump (still winter time) until 09:00 summer time the next day: 31.5 hours.
      {"the morning of the jump", utc(2026, 3, 29, 0, 30), utc(2026, 3, 30, 8, 0)},
      // 09:00 of 10-25 occurs twice (summer time, then winter time): the first, 9.5 hours on.
      {"the eve of the setback", utc(2026, 10, 24, 22, 30), utc(2026, 10, 25, 8, 0)},
      {"the day of the setback", utc(2026, 10, 25, 12, 0), utc(2026, 10, 26, 9, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notifications_pause_end("tomorrow", c.now), c.end) << c.what;
  }
}

TEST(NotificationsPauseEnd, AnHourOnOrNoEnd) {
  ScopedTimeZone zone(kNineOClockChanges);
  const int64_t now = utc(2026, 3, 29, 8, 30);
  EXPECT_EQ(notifications_pause_end("1h", now), now + kHour);  // elapsed time, whatever the wall clock does
  EXPECT_EQ(notifications_pause_end("off", now), std::nullopt);
  EXPECT_EQ(notifications_pause_end("", now), std::nullopt);
  EXPECT_EQ(notifications_pause_end("1H", now), std::nullopt);
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(NotificationsPause, SavesThePauseAndTheTrayShowsIt) {
  ScopedTimeZone zone(kNineOClockChanges);
  testing::MenuFixture f({.wall_ms = utc(2026, 1, 1, 23, 30)});
  const auto path = f.config().prefs_path;

  notifications_pause(f.app(), "tomorrow");
  const int64_t end = utc(2026, 1, 2, 9, 0);
  EXPECT_EQ(f.config().prefs.lock()->notifications_paused_until, end);
  EXPECT_NE(read(path).find("\"notificationsPausedUntil\": " + std::to_string(end)), std::string::npos)
      << read(path);
  EXPECT_EQ(testing::menu_lines(f.tray_icon().menu->entries())[5], "submenu Notifications paused");

  // Lifting it within the tray's second: the preferences at once, the tray at the end of the second.
  notifications_pause(f.app(), "off");
  EXPECT_EQ(f.config().prefs.lock()->notifications_paused_until, std::nullopt);
  EXPECT_EQ(read(path).find("notificationsPausedUntil\": 1"), std::string::npos) << read(path);
  f.advance(std::chrono::seconds(1));
  EXPECT_EQ(testing::menu_lines(f.tray_icon().menu->entries())[5], "submenu Pause notifications");
}

TEST(NotificationsPause, OffWhenNotPausedStillSavesAndAFailedSaveKeepsThePause) {
  testing::MenuFixture f;
  const auto path = f.config().prefs_path;
  notifications_pause(f.app(), "off");
  EXPECT_TRUE(std::filesystem::exists(path));

  std::filesystem::remove(path);
  std::filesystem::create_directories(path);  // a folder where the file should be
  log::Capture capture;
  notifications_pause(f.app(), "1h");
  EXPECT_EQ(f.config().prefs.lock()->notifications_paused_until, base::now_ms() + kHour);
  EXPECT_EQ(capture.messages(log::Level::warn, "quorvel_desktop_lib::config").size(), 1u);
  EXPECT_TRUE(prefs_notifications_paused(f.config()));
}

}  // namespace
}  // namespace quorvel::menu
