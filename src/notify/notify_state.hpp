#pragma once

// What the program remembers about notifications during one run. Nothing of it is stored on disk.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/locked.hpp"

namespace quorvel::notify {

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

// Conversation bursts: toasts of one conversation within a short window fold into one summary.
struct Burst {
  uint32_t count = 0;
  int64_t first_at_ms = 0;
};

struct NotifyState {
  // Categories the user muted; its own lock, named like the preferences' lock.
  base::Locked<std::set<std::string>> muted{"prefs lock"};
  // Newest first, at most five.
  base::Locked<std::vector<LatestEntry>> latest{"latest lock"};
  base::Locked<std::set<std::string>> seen{"seen lock"};
  base::Locked<std::map<std::string, Burst>> bursts{"bursts lock"};
  // Window label to the last route that window reported.
  base::Locked<std::map<std::string, RouteFocus>> focus{"focus lock"};
  // Notification id to its link.
  base::Locked<std::map<std::string, std::string>> links{"links lock"};
  std::atomic<uint32_t> unread{0};
  std::atomic<bool> refresh_pending{false};
  std::atomic<bool> opted_in{false};
};

}  // namespace quorvel::notify
