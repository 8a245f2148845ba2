#pragma once

// Where a local path lies among the drives, and where a service item lives locally. The Drive folder holds
// one folder per drive root, named after its display name made safe; roots whose names collide (ASCII
// case-insensitive) are told apart as "Team", "Team (2)" when first named, and keep those names after; a root
// whose name comes out empty has no folder. Items shared with the user sit one level below their
// SHARED_WITH_ME root's folder.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/drive/engine/records.hpp"

namespace quorvel::drive {

// The roots in force: the drives, and the items shared with the user.
struct DriveRoots {
  std::vector<Root> drives;
  std::vector<SharedRoot> shared;
  // The local folder name a drive root keeps, by root key: once named, a root keeps its folder whatever
  // happens to the others (one that goes away, a new order). A root without one is named after its display
  // name, clear of every name kept, those of drives that went away while their folders are still here too.
  std::map<std::string, std::string> folder_names;
  friend bool operator==(const DriveRoots&, const DriveRoots&) = default;
};

struct RootFolder {
  std::size_t root = 0;  // index into the list of drive roots
  std::string name;      // the local folder name
  friend bool operator==(const RootFolder&, const RootFolder&) = default;
};

// The local folder of each drive root that has one, in list order; a root left without a name is logged.
std::vector<RootFolder> drive_roots_local_names(const DriveRoots& roots);

struct RootMatch {
  std::string root_key;
  std::string table_id;
  std::string server_path;  // normalized
  bool writable = false;
  friend bool operator==(const RootMatch&, const RootMatch&) = default;
};

// The drive location of a relative path; none for a root's own folder, the shared-with-me folder itself and
// any path outside the roots.
std::optional<RootMatch> drive_resolve_root(const DriveRoots& roots, std::string_view rel);
// Ignored, not UTF-8, or in no root: planning leaves it alone.
bool drive_path_outside_roots(const DriveRoots& roots, std::string_view rel);
// Only items shared with the user can be view-only; anything else counts as writable.
bool drive_engine_path_writable(const DriveRoots& roots, std::string_view rel);
const Root* drive_roots_shared_with_me_root(const std::vector<Root>& roots, std::string_view table_id);

struct LocalRel {
  std::string root_key;
  std::string rel;
  friend bool operator==(const LocalRel&, const LocalRel&) = default;
};
// Where the service item at `service_path` of drive `table_id` lives locally; none when no root shows it or
// it is a root's own folder.
std::optional<LocalRel> drive_engine_local_rel(const DriveRoots& roots, std::string_view table_id,
                                               std::string_view service_path);

}  // namespace quorvel::drive
