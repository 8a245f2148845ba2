#pragma once

// What the program remembers about notifications during one run. Nothing of it is stored on disk.
//
// Every lock is held only for the few in-memory steps of one operation, never across a wait. The one nesting
// allowed is "links lock" taken while "latest lock" is held; nothing takes them the other way round. The
// "prefs lock" here is not the preferences' lock of ConfigState, and the two are never held together.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.hpp"
#include "base/locked.hpp"

namespace quorvel::notify {

// The user's notification preferences as last fetched from the service.
struct NotifyPrefs {
  // Categories whose notifications the user turned off.
  std::set<std::string> muted;
  // now_ms() when `muted` was last replaced from the service; 0 until then.
  int64_t fetched_at_ms = 0;
};

// One line of the tray's recent-notification list.
struct LatestEntry {
  std::string id;
  std::string title;
  friend bool operator==(const LatestEntry&, const LatestEntry&) = default;
};

// What a window's web UI last reported about the route it shows.
struct RouteFocus {
  std::string route;
  bool focused = false;
  std::optional<std::string> thread_id;
  std::string window_label;
  friend bool operator==(const RouteFocus&, const RouteFocus&) = default;
};

// The ids of the notifications handled in this run, oldest forgotten first beyond kSeenLimit. Each id is
// held once, in `order`; `ids` looks them up there (a deque's elements stay where they are while others
// are added at the back and taken from the front).
struct SeenSet {
  static constexpr std::size_t kSeenLimit = 2000;
  SeenSet() { ids.reserve(kSeenLimit + 1); }
  SeenSet(const SeenSet&) = delete;
  SeenSet& operator=(const SeenSet&) = delete;
  std::unordered_set<std::string_view> ids;
  std::deque<std::string> order;
};

// Toasts of one conversation within a short window fold into one summary.
struct BurstEntry {
  // When the window opened: the time of the conversation's first notification in it.
  base::Instant opened_at{};
  uint32_t count = 0;
};

// The conversations' windows. A closed window counts as none; closed windows are forgotten at most once
// a window's length, not at every notification.
struct Bursts {
  // Thread id to its burst.
  std::map<std::string, BurstEntry> threads;
  // When closed windows were last forgotten.
  base::Instant swept_at{};
};

struct NotifyState {
  base::Locked<NotifyPrefs> prefs{"prefs lock"};
  // Newest first, at most five.
  base::Locked<std::vector<LatestEntry>> latest{"latest lock"};
  base::Locked<SeenSet> seen{"seen lock"};
  base::Locked<Bursts> bursts{"bursts lock"};
  // Window label to the last route that window reported.
  base::Locked<std::map<std::string, RouteFocus>> focus{"focus lock"};
  // Notification id to its link; entries stay for the whole run.
  base::Locked<std::unordered_map<std::string, std::string>> links{"links lock"};
  std::atomic<uint32_t> unread{0};
  // An unread-count refresh is scheduled.
  std::atomic<bool> refresh_pending{false};
};

// Records `id` as handled; true when it was not recorded before. Beyond kSeenLimit ids the oldest is
// forgotten, and counts as new again. Any thread.
bool notify_mark_seen(NotifyState& state, std::string_view id);

// Membership of a text in a set of texts (the muted categories).
bool string_set_contains(const std::set<std::string>& set, std::string_view text);

}  // namespace quorvel::notify
