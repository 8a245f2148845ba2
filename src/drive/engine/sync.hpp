#pragma once

// Applying what the service reports to the Drive folder and the store: a DriveNode for each service item, a
// plan of SyncActions measured against the stored node, and their application through DriveHost. Local
// work the service has not seen is set aside under a conflict name (and queued for upload) before anything
// overwrites, moves onto or removes it. Everything here runs on the engine's task; errors are texts:
// "state store: {}", "{rel}: {system text}", or those of drive_sync_conflict_name.

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "src/drive/engine/conflict.hpp"
#include "src/drive/engine/host.hpp"
#include "src/drive/engine/local_plan.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/records.hpp"
#include "src/drive/engine/roots.hpp"

namespace quorvel::drive {

struct SyncAction {
  struct CreateItem {
    DriveNode node;
  };
  struct UpdateItem {
    DriveNode node;
    bool content_changed = false;
  };
  struct MoveItem {
    DriveNode node;
    bool content_changed = false;
  };
  struct RemoveItem {
    DriveNode node;  // the stored row
  };
  struct ListFolder {
    std::string table_id;
    std::string server_path;
  };
  struct NewShare {};

  std::variant<CreateItem, UpdateItem, MoveItem, RemoveItem, ListFolder, NewShare> value;
};

struct SyncContext {
  DriveStore& store;
  DriveHost& host;
  ConflictLabel label;
  DriveRoots roots;
  // Where given: the places of the in-sync files this computer took away with folders the service removed,
  // gathered over the changes of one feed page.
  std::set<std::string>* taken_with_folder = nullptr;
};

struct SyncOutcome {
  std::vector<std::pair<std::string, std::string>> folders_to_list;  // (table id, service path)
  std::vector<std::string> kept_copies;                              // rels
  std::vector<std::pair<std::string, std::string>> moved;            // local items moved: (from, to) rels
  bool new_share = false;
  std::vector<std::string> unapplied;  // table ids of the drives with an action that failed
  std::vector<DriveNode> left_out;     // items a sibling here in other letter case kept out
};

using SyncResult = std::expected<void, std::string>;

// The node of a service item of drive `table_id`; none when it maps to no local path. Times are RFC 3339,
// 0 when absent or unreadable.
std::optional<DriveNode> drive_engine_node_from_remote(const DriveRoots& roots, std::string_view table_id,
                                                       const RemoteNode& item);
std::optional<DriveNode> drive_engine_node_from_remote(const DriveRoots& roots, std::string_view table_id,
                                                       const Change& item);
// Milliseconds since 1970 of an RFC 3339 time; none when unreadable.
std::optional<int64_t> drive_parse_rfc3339_ms(std::string_view text);
PlaceholderRecord drive_engine_node_placeholder(const DriveNode& node, const DriveRoots& roots);
// The actions for one service item measured against its stored row; `list` adds a listing of a folder new
// to the store.
StoreResult<std::vector<SyncAction>> drive_engine_plan_item(DriveStore& store, const DriveNode& node,
                                                            bool list);
// The same, against the row already read (none: no row).
std::vector<SyncAction> drive_engine_plan_against(const std::optional<DriveNode>& stored,
                                                  const DriveNode& node, bool list);

// For a service item that has no row: whether its folder (`parent_id`) has none either and is not in the
// Drive folder, below a drive's own folder. The user removed that folder here, its rows went with it, and
// the change is older than the removal: the item is not made again.
StoreResult<bool> drive_sync_folder_removed_here(DriveStore& store, DriveHost& host, const DriveRoots& roots,
                                                 const DriveNode& node,
                                                 const std::optional<std::string>& parent_id);

// Applies in order; a failing action is logged and the rest go on.
SyncOutcome drive_sync_apply_actions(SyncContext& context, const std::vector<SyncAction>& actions);
SyncResult drive_sync_apply_upsert(SyncContext& context, const DriveNode& node, SyncOutcome& outcome);
SyncResult drive_sync_apply_update(SyncContext& context, const DriveNode& node, bool content_changed,
                                   SyncOutcome& outcome);
SyncResult drive_sync_apply_move(SyncContext& context, const DriveNode& node, bool content_changed,
                                 SyncOutcome& outcome);
SyncResult drive_sync_apply_remove(SyncContext& context, const DriveNode& node, SyncOutcome& outcome);
// Removes a local item the service no longer has, one listed entry at a time and never recursively: in-sync
// placeholders go, files of the user's are moved out of the Drive folder, and a folder goes once empty. A
// folder left holding anything (an ignored file, an entry that could not be examined or moved) stays, with a
// warn line; a listing that fails is an error and removes nothing more.
SyncResult drive_sync_remove_folder(SyncContext& context, std::string_view rel);
// Makes every missing folder of `rel`, outermost first.
SyncResult drive_sync_ensure_folder(SyncContext& context, std::string_view rel);
// Sets the local item at `rel` aside under a free conflict name.
SyncResult drive_sync_keep_local_edit(SyncContext& context, std::string_view rel, SyncOutcome& outcome);
// Whether the local item (a folder: anything below it) holds work the service has not seen.
std::expected<bool, std::string> drive_sync_has_local_edits(SyncContext& context, std::string_view rel);
// An in-sync placeholder file that belongs to another node (or to none).
bool drive_sync_is_foreign_placeholder(const LocalMeta& meta, const DriveNode& node);
// Both non-empty, and one is the other or lies under it (ASCII case-insensitive).
bool drive_sync_paths_related(std::string_view a, std::string_view b);
// Whether `rel` is related (as above) to any of `paths`.
bool drive_sync_related_to_any(std::string_view rel, std::span<const std::string> paths);
// Whether one of `paths` is `rel` itself or a folder above it.
bool drive_sync_any_at_or_above(std::string_view rel, std::span<const std::string> paths);
// A non-ignored file at or below `rel` that is not an in-sync placeholder, or a folder below it made here (no
// placeholder); an error when a folder cannot be listed.
std::expected<bool, std::string> drive_sync_has_local_only_content(DriveHost& host, std::string_view rel);
// Moves local edits at or below `rel` out of the Drive folder.
SyncResult drive_sync_keep_unsynced_edits(SyncContext& context, std::string_view rel);
// Node ids a complete listing showed, by drive (every drive listed has an entry, empty or not).
using ListedIds = std::map<std::string, std::set<std::string>>;
// Removes local placeholders below `folder` that match no stored node; folders holding local-only content
// are kept (in kept_copies). `listed`, after a check: in-sync placeholders inside kept folders whose items
// the check's listing did not show go too. `rows`, when given, holds paths known to have rows (as
// drive_store_folded_rels gives them): a path found there is not looked up again; one not found is.
SyncResult drive_sync_remove_unmatched(SyncContext& context, std::string_view folder,
                                       const std::vector<std::string>& busy, SyncOutcome& outcome,
                                       const ListedIds* listed = nullptr,
                                       const std::unordered_set<std::string>* rows = nullptr);
// The actions that bring a listed folder's items in line; `seen` collects their node ids. `scanned`, while
// relisting: each placeholder the start-up scan found, by path. `unrecorded` (when
// given) collects the items without a row that were left out for pending work at their paths.
// `renamed_from`: the places renames not yet planned took items away from since that scan. `held_known`
// (when given) is set when a known item the service moved to a place pending work touches was left where it
// is: only a later listing brings it there.
StoreResult<std::vector<SyncAction>> drive_engine_merge_listing(
    std::map<std::string, std::set<std::string>>& seen, DriveStore& store, DriveHost& host,
    const DriveRoots& roots, const std::vector<std::string>& busy, std::string_view table_id,
    const std::vector<RemoteNode>& items, const std::map<std::string, ScannedPlaceholder>* scanned = nullptr,
    std::vector<DriveNode>* unrecorded = nullptr, const std::vector<std::string>& renamed_from = {},
    bool* held_known = nullptr);
// Orders actions shallowest first (by rel depth), keeping the order among equals.
void drive_sync_order_by_depth(std::vector<SyncAction>& actions);

}  // namespace quorvel::drive
