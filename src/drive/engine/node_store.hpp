#pragma once

// The node table: one row per synced item, found by (table id, node id) or by its path in the Drive folder
// (`rel`, unique in any mix of ASCII case).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "src/drive/engine/store.hpp"

namespace quorvel::drive {

enum class NodeState : uint8_t { Synced, Modified, Uploading };
std::string_view node_state_text(NodeState state);
// "modified" and "uploading"; any other text reads as Synced.
NodeState node_state_from_text(std::string_view text);

struct DriveNode {
  std::string node_id;
  std::string table_id;
  std::string root_key;
  std::string rel;
  std::string server_path;  // normalized, no leading "/"
  bool is_dir = false;
  std::optional<int64_t> version;
  std::optional<std::string> sha256;
  int64_t size = 0;
  int64_t mtime_ms = 0;
  NodeState state = NodeState::Synced;
  friend bool operator==(const DriveNode&, const DriveNode&) = default;
};

// Reads a row of the node columns in their order; a value of the wrong type fails.
StoreResult<DriveNode> drive_node_from_row(const sql::Statement& row);

StoreResult<std::optional<DriveNode>> drive_store_node_by_id(DriveStore& store, std::string_view table_id,
                                                             std::string_view node_id);
// ASCII case-insensitive.
StoreResult<std::optional<DriveNode>> drive_store_node_by_rel(DriveStore& store, std::string_view rel);
// The item at `rel` and every row below it, in byte order of rel.
StoreResult<std::vector<DriveNode>> drive_store_list_subtree(DriveStore& store, std::string_view rel);
// Writes the row of (table id, node id); another row holding the same rel gives way first.
StoreResult<void> drive_store_upsert_node(DriveStore& store, const DriveNode& node);
// The number of rows removed.
StoreResult<int64_t> drive_store_delete_node(DriveStore& store, std::string_view table_id,
                                             std::string_view node_id);
// Removes the item at `rel` and everything below it; answers the rows removed.
StoreResult<std::vector<DriveNode>> drive_store_delete_subtree(DriveStore& store, std::string_view rel);
// Moves the item at `old_rel` and every row below it to `new_rel`, rewriting server paths under
// `old_server_path`; a row already at `new_rel` gives way unless only the letter case changes. One
// transaction: on failure nothing changed.
StoreResult<void> drive_store_rename_subtree(DriveStore& store, std::string_view old_rel,
                                             std::string_view new_rel, std::string_view old_server_path,
                                             std::string_view new_server_path);
StoreResult<void> drive_store_set_node_state(DriveStore& store, std::string_view table_id,
                                             std::string_view node_id, NodeState state);
StoreResult<std::vector<std::string>> drive_store_node_ids(DriveStore& store, std::string_view table_id);
// The drives the store holds rows of.
StoreResult<std::vector<std::string>> drive_store_table_ids(DriveStore& store);
// The rel of every row folded by base::ascii_lower, as the store compares paths (COLLATE NOCASE).
StoreResult<std::unordered_set<std::string>> drive_store_folded_rels(DriveStore& store);

// What the removal of a folder here took from the user's view (the folder and the rows below it), kept until
// the change feed reports the folder's trash: the trash tells by it what the user saw from what the service
// put there since, and the feed, by it, what went with the trash.
struct TrashContent {
  std::string node_id;
  std::optional<int64_t> version;
  std::optional<std::string> sha256;
  // What a file's placeholder showed where neither its version nor its bytes were known here.
  std::optional<int64_t> size;
  std::optional<int64_t> mtime_ms;
};
StoreResult<void> drive_store_note_trash_content(DriveStore& store, const DriveNode& folder,
                                                 const std::vector<DriveNode>& rows);
// Keyed by node id; empty when nothing was noted for that folder.
StoreResult<std::map<std::string, TrashContent>> drive_store_trash_content(DriveStore& store,
                                                                           std::string_view table_id,
                                                                           std::string_view folder_id);
StoreResult<void> drive_store_forget_trash_content(DriveStore& store, std::string_view table_id,
                                                   std::string_view folder_id);

// New files this computer sent up whose commit got no answer it could read: the service may hold each one at
// its path (normalized service path) with those bytes, an item no row knows. Kept until that item is
// recognised, or a later upload to the path is answered.
StoreResult<void> drive_store_note_sent(DriveStore& store, std::string_view table_id,
                                        std::string_view server_path, std::string_view sha256);
StoreResult<bool> drive_store_sent_from_here(DriveStore& store, std::string_view table_id,
                                             std::string_view server_path, std::string_view sha256);
// Whether any such upload is noted: spares a look per item of a large listing.
StoreResult<bool> drive_store_any_sent(DriveStore& store);
StoreResult<void> drive_store_forget_sent(DriveStore& store, std::string_view table_id,
                                          std::string_view server_path);
// A later try of such an upload found its name taken, maybe by the item the unanswered commit made, and the
// drive's feed has not been read since: kept with the uploads noted at the path, so that a start does not
// forget it. Forgotten for the whole drive once its feed is read, which tells what the name holds.
StoreResult<void> drive_store_note_name_taken(DriveStore& store, std::string_view table_id,
                                              std::string_view server_path);
StoreResult<bool> drive_store_name_taken_after_sent(DriveStore& store, std::string_view table_id,
                                                    std::string_view server_path);
StoreResult<void> drive_store_forget_names_taken(DriveStore& store, std::string_view table_id);

}  // namespace quorvel::drive
