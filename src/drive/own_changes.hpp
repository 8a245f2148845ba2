#pragma once

// What the program itself just did in the Drive folder, so that the watcher and the delete and rename
// completions drop the echoes of its own work. Paths are relative, compared with ASCII letters folded;
// a note counts for 5 seconds of the monotonic clock, and covers everything inside a noted folder.

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.hpp"
#include "base/locked.hpp"

namespace quorvel::drive {

class OwnChanges {
 public:
  // Any thread.
  void note(std::string_view rel);
  bool is_recent(std::string_view rel);

 private:
  struct Noted {
    // The latest note of each path.
    std::map<std::string, base::Instant, std::less<>> at;
    // Every note in time order, so expired ones leave from the front without a walk over all of them.
    std::deque<std::pair<base::Instant, std::string>> order;
  };
  base::Locked<Noted> noted_{"own changes lock"};
};

}  // namespace quorvel::drive
