/*
 * Keeps the list of recently removed files up to date in place. Recording drops every entry for
 * the same path or node and then appends the new one. Taking removes one fresh entry for a path,
 * and a folder rename rewrites the paths below it. Path matching ignores ASCII case.
 */
#include "src/drive/engine/safesave.hpp"

#include <algorithm>

#include "src/drive/engine/paths.hpp"

namespace quorvel::drive {

std::optional<SafeSaveEntry> drive_safesave_take_recent(std::vector<SafeSaveEntry>& entries,
                                                        std::string_view rel, int64_t now_ms) {
  auto found = std::find_if(entries.begin(), entries.end(), [&](const SafeSaveEntry& entry) {
    // With <=, an entry exactly 10000 ms old still matches, and so does one stamped in the future,
    // whose difference is negative.
    return drive_rel_equal(entry.rel, rel) && now_ms - entry.removed_at_ms <= kSafeSaveWindowMs;
  });
  if (found == entries.end()) return std::nullopt;
  SafeSaveEntry taken = std::move(*found);
  // Erasing lets a single removal be taken at most once.
  entries.erase(found);
  return taken;
}

bool drive_safesave_supersedes(const SafeSaveEntry& newer, const SafeSaveEntry& older) {
  return drive_rel_equal(older.rel, newer.rel) ||
         (older.table_id == newer.table_id && older.node_id == newer.node_id);
}

void drive_safe_save_record(std::vector<SafeSaveEntry>& entries, SafeSaveEntry entry) {
  // Within entries recorded this way, no two share a path or a node.
  std::erase_if(entries, [&](const SafeSaveEntry& older) { return drive_safesave_supersedes(entry, older); });
  entries.push_back(std::move(entry));
}

void drive_safesave_move_with(std::vector<SafeSaveEntry>& entries, std::string_view from, std::string_view to) {
  for (SafeSaveEntry& entry : entries) {
    if (auto moved = drive_path_moved_with(entry.rel, from, to)) entry.rel = std::move(*moved);
    // rel and temp_path are checked separately, so either can follow the rename without the other.
    if (entry.temp_path)
      if (auto moved = drive_path_moved_with(*entry.temp_path, from, to)) entry.temp_path = std::move(*moved);
  }
}

}  // namespace quorvel::drive
