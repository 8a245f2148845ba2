#pragma once

// What the program itself just did in the Drive folder, so that the watcher and the delete and rename
// completions drop the echoes of its own work, and nothing else. An echo is a change or a rename on the very
// path the program touched, or a removal at or below an item the program removed or moved away; a user's new
// file inside a folder the program has just made is no echo. Paths are relative, compared with ASCII letters
// folded; a note counts for 5 seconds of the monotonic clock.

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "base/locked.hpp"
#include "src/drive/engine/local_event.hpp"

namespace quorvel::drive {

class OwnChanges {
 public:
  // Any thread. The program wrote, made or changed the item at `rel`.
  void note(std::string_view rel);
  // The program removed the item at `rel`, or moved it away from there.
  void note_gone(std::string_view rel);
  // The program moved an item from one place to another.
  void note_moved(std::string_view from, std::string_view to);
  // Whether the event is the echo of a note of the last 5 seconds.
  bool is_echo(const LocalEvent& event);

 private:
  enum Kind { kTouched, kGone, kMoveSource, kKinds };
  struct Noted {
    // The latest note of each kind for each path.
    std::map<std::string, std::array<std::optional<base::Instant>, kKinds>, std::less<>> at;
    // Every note in time order, so expired ones leave from the front without a walk over all of them.
    std::deque<std::pair<base::Instant, std::string>> order;
  };
  void add(std::string_view rel, Kind kind);
  // Whether `rel` itself has a live note of `kind`.
  static bool has(const Noted& noted, std::string_view key, Kind kind, base::Instant now);

  base::Locked<Noted> noted_{"own changes lock"};
};

}  // namespace quorvel::drive
