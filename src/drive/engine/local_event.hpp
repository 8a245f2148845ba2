#pragma once

// A change in the Drive folder as the platform reports it. Paths are relative to the Drive folder, "/"
// separated, without a leading "/"; a rename comes as one event with both paths.

#include <string>
#include <variant>
#include <vector>

namespace quorvel::drive {

struct LocalRenamed {
  std::string from;
  std::string to;
  friend bool operator==(const LocalRenamed&, const LocalRenamed&) = default;
};
struct LocalChanged {
  std::string path;
  friend bool operator==(const LocalChanged&, const LocalChanged&) = default;
};
struct LocalRemoved {
  std::string path;
  friend bool operator==(const LocalRemoved&, const LocalRemoved&) = default;
};

using LocalEvent = std::variant<LocalRenamed, LocalChanged, LocalRemoved>;

// The paths an event touches: both of a rename, from first.
std::vector<std::string> local_event_paths(const LocalEvent& event);

}  // namespace quorvel::drive
