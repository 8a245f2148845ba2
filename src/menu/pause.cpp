#include "src/menu/pause.hpp"

#include <chrono>
#include <ctime>

#include "src/prefs/prefs_store.hpp"
#include "src/tray/tray.hpp"

namespace quorvel::menu {

namespace {

constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 86'400'000;
constexpr int kPauseEndHour = 9;

// 09:00:00 local time on the day after the local date of `now_ms`, when that time exists.
std::optional<int64_t> tomorrow_at_nine(int64_t now_ms) {
  const std::time_t now = static_cast<std::time_t>(now_ms / 1000);
  std::tm local{};
  if (!localtime_r(&now, &local)) return std::nullopt;

  namespace chrono = std::chrono;
  const chrono::year_month_day today{chrono::year{local.tm_year + 1900},
                                     chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     chrono::day{static_cast<unsigned>(local.tm_mday)}};
  const chrono::year_month_day tomorrow{chrono::sys_days{today} + chrono::days{1}};

  // Ask for the time under each daylight-saving setting and keep the answers that really are 09:00:00 on
  // that date: two when the clock is set back over it, none when it jumps over it.
  std::optional<std::time_t> earliest;
  for (int dst : {0, 1}) {
    std::tm wanted{};
    wanted.tm_year = static_cast<int>(tomorrow.year()) - 1900;
    wanted.tm_mon = static_cast<int>(static_cast<unsigned>(tomorrow.month())) - 1;
    wanted.tm_mday = static_cast<int>(static_cast<unsigned>(tomorrow.day()));
    wanted.tm_hour = kPauseEndHour;
    wanted.tm_isdst = dst;
    std::tm asked = wanted;
    const std::time_t instant = std::mktime(&asked);
    std::tm back{};
    if (!localtime_r(&instant, &back)) continue;
    if (back.tm_year != wanted.tm_year || back.tm_mon != wanted.tm_mon || back.tm_mday != wanted.tm_mday ||
        back.tm_hour != wanted.tm_hour || back.tm_min != 0 || back.tm_sec != 0) {
      continue;
    }
    if (!earliest || instant < *earliest) earliest = instant;
  }
  if (!earliest) return std::nullopt;
  return static_cast<int64_t>(*earliest) * 1000;
}

}  // namespace

std::optional<int64_t> notifications_pause_end(std::string_view choice, int64_t now_ms) {
  if (choice == "1h") return now_ms + kHourMs;
  if (choice == "tomorrow") {
    if (auto end = tomorrow_at_nine(now_ms)) return end;
    return now_ms + kDayMs;
  }
  return std::nullopt;
}

void notifications_pause(const framework::App& app, std::string_view choice) {
  const std::optional<int64_t> end = notifications_pause_end(choice, base::now_ms());
  prefs_update(app.state<ConfigState>(),
               [&](prefs::DesktopPrefs& prefs) { prefs.notifications_paused_until = end; });
  tray::tray_request_refresh(app);
}

}  // namespace quorvel::menu
