#pragma once

// What the program itself just did in the Drive folder, so that the watcher and the delete and rename
// completions drop the echoes of its own work. Paths are relative, compared with ASCII letters folded;
// a note counts for 5 seconds of the monotonic clock, and covers everything inside a noted folder.

#include <map>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/locked.hpp"

namespace quorvel::drive {

class OwnChanges {
 public:
  // Any thread.
  void note(std::string_view rel);
  bool is_recent(std::string_view rel);

 private:
  base::Locked<std::map<std::string, base::Instant>> noted_{"own changes lock"};
};

}  // namespace quorvel::drive
