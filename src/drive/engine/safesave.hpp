#pragma once

// Safe-save memory: a file that left its path a moment ago (deleted, or moved to a temporary name by an
// editor that saves by replacing) is remembered for 10 s, so that a new file at the same path becomes an
// update of the same item instead of a delete and a new item.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::drive {

inline constexpr int64_t kSafeSaveWindowMs = 10'000;

struct SafeSaveEntry {
  std::optional<int64_t> expected_version;
  std::string rel;
  std::string table_id;
  std::string node_id;
  std::optional<std::string> temp_path;
  int64_t removed_at_ms = 0;
  friend bool operator==(const SafeSaveEntry&, const SafeSaveEntry&) = default;
};

// Removes and answers the first entry for `rel` (ASCII case-insensitive) that is at most 10000 ms old; older
// entries of the same path stay.
std::optional<SafeSaveEntry> drive_safesave_take_recent(std::vector<SafeSaveEntry>& entries,
                                                        std::string_view rel, int64_t now_ms);
// Whether `newer` replaces `older`: the same path (ASCII case-insensitive), or the same node.
bool drive_safesave_supersedes(const SafeSaveEntry& newer, const SafeSaveEntry& older);
// Drops the entries the new one supersedes, then appends it.
void drive_safe_save_record(std::vector<SafeSaveEntry>& entries, SafeSaveEntry entry);
// The entries at or below `from` (their path or temporary name) follow a folder renamed to `to`. An entry
// left at the old path found its node elsewhere and never trashed it, or found the old place empty and
// trashed what the folder still holds.
void drive_safesave_move_with(std::vector<SafeSaveEntry>& entries, std::string_view from, std::string_view to);

}  // namespace quorvel::drive
