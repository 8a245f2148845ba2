#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "base/log.hpp"
#include "src/drive/engine/engine_steps.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/jobs.hpp"
#include "src/drive/engine/local_plan.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/paths.hpp"
#include "src/drive/engine/sync.hpp"
#include "src/drive/engine/upload.hpp"
#include "src/drive/engine/upload_settle.hpp"

namespace quorvel::drive {

namespace {

StoreResult<std::vector<SyncAction>> remove_stored(const std::optional<DriveNode>& stored) {
  std::vector<SyncAction> actions;
  if (stored) actions.push_back({SyncAction::RemoveItem{*stored}});
  return actions;
}

// A change names the item's path as it was when the change happened. When the item's folder already has its
// row at another place (the user moved it, and the feed has not reached that move yet), the item belongs
// where its folder now is: taken at its old path, it would be dragged back into a re-made old folder that
// the feed's later echo of the move never empties.
StoreResult<void> follow_moved_folder(DriveStore& store, std::string_view table_id, const Change& change,
                                      DriveNode& node) {
  if (!change.parent_id) return {};
  auto parent = drive_store_node_by_id(store, table_id, *change.parent_id);
  if (!parent) return std::unexpected(parent.error());
  if (!*parent) return {};
  const DriveNode& folder = **parent;
  if (!folder.is_dir || folder.root_key != node.root_key ||
      drive_path_parent(node.server_path) == folder.server_path)
    return {};
  node.rel = drive_path_join(folder.rel, drive_path_file_name(node.rel));
  node.server_path = drive_path_join(folder.server_path, drive_path_file_name(node.server_path));
  return {};
}

// While the records are relisted, a folder with no row that is not here may simply not be listed yet: one
// made on the service after the start (a folder's trash moved an item out under a new name, say) was never
// shown here. It was removed here only if the start-up scan saw it or its trash is queued; taken for removed,
// what the service moved into it was left out and never shown.
StoreResult<bool> folder_removed_here(DriveStore& store, DriveHost& host, const DriveRoots& roots,
                                      const DriveNode& node, const std::optional<std::string>& parent_id,
                                      const std::map<std::string, ScannedPlaceholder>* scanned) {
  auto removed = drive_sync_folder_removed_here(store, host, roots, node, parent_id);
  if (!removed || !*removed || !scanned || !parent_id) return removed;
  const std::string identity = drive_identity(node.table_id, *parent_id);
  if (std::ranges::any_of(*scanned, [&](const auto& seen) { return seen.second.identity == identity; }))
    return true;
  return drive_store_trash_queued(store, node.table_id, *parent_id);
}

// The service moved a known item into a folder the user removed here, whose trash (or, for a move to another
// drive, whose copy's trash) has not gone up yet: moved there, the item would go to the trash with the
// folder, never seen by the user. It stays where the user last saw it, its move back goes up first and the
// folder's trash after it. Answers whether it was kept.
StoreResult<bool> keep_out_of_removed_folder(DriveStore& store, DriveHost& host, const DriveRoots& roots,
                                             const DriveNode& stored, const DriveNode& node,
                                             const std::optional<std::string>& parent_id,
                                             const std::map<std::string, ScannedPlaceholder>* scanned) {
  const std::string_view destination = drive_path_parent(node.rel);
  if (drive_rel_equal(drive_path_parent(stored.rel), destination)) return false;
  auto removed = folder_removed_here(store, host, roots, node, parent_id, scanned);
  if (!removed || !*removed) return removed;
  auto trashes = drive_store_take_trash_jobs_above(store, destination);
  if (!trashes) return std::unexpected(trashes.error());
  if (trashes->empty()) {
    // The folder's trash already went up, after it moved this item back out: the move into it is older
    // than that. Made here, it would bring back a folder nothing would ever remove.
    log::info(kEngineLogTarget, "drive: left out {}: its folder was removed on this computer", node.rel);
    return true;
  }
  DriveJob back = drive_job_new(JobKind::Move, stored.rel);
  back.node_id = stored.node_id;
  back.table_id = stored.table_id;
  std::vector<DriveJob> jobs{std::move(back)};
  for (DriveJob& trash : *trashes) {
    trash.id = 0;
    jobs.push_back(std::move(trash));
  }
  drive_store_enqueue_job(store, jobs);
  log::info(kEngineLogTarget, "drive: kept {} out of a folder removed on this computer", stored.rel);
  return true;
}

// A new item whose folder has no row here while another item's row holds that folder's place: the service
// moved or trashed the folder since, and what stands there now (a folder the user made of the same name, say)
// is not it. Taken in by its path, the item went into that other folder, and the trash of its own folder,
// finding another row at its old place, never took it away again.
StoreResult<bool> folder_place_held_by_another(DriveStore& store, const DriveNode& node,
                                               const std::optional<std::string>& parent_id) {
  if (!parent_id) return false;
  auto folder = drive_store_node_by_id(store, node.table_id, *parent_id);
  if (!folder) return std::unexpected(folder.error());
  if (*folder) return false;
  auto there = drive_store_node_by_rel(store, drive_path_parent(node.rel));
  if (!there) return std::unexpected(there.error());
  return there->has_value() && ((*there)->table_id != node.table_id || (*there)->node_id != *parent_id);
}

// The user removed the item's folder a moment ago and the removal is not planned yet, the rows still there.
// Made again from the feed (a plain folder), the folder turned the removal into nothing once planned, and
// its other items kept rows with nothing behind them. The removal goes up as the user made it.
bool removal_pending_above(DriveHost& host, const DriveNode& node, std::span<const std::string> removing) {
  std::string_view folder = drive_path_parent(node.rel);
  return drive_sync_any_at_or_above(folder, removing) && !host.stat(folder);
}

// The user renamed the item here and the move has not reached the service: the change names the old place.
// Applied there it made the file again (or moved it back), and the row took the service's newer version
// while the file here is still the one the user renamed, so its move took it for an edit and sent it over
// that version. The row keeps the version the file came from: the feed's report of the move brings the
// item as it then is, and an edit meanwhile goes up against that version (a conflict if the service moved
// on). A folder the service moved meanwhile was made again at the service's place, its rows with it, and the
// user's rename, finding no row, sent the folder up a second time with all it held.
// Where the renames not planned yet, taken in order, have put what was at `rel`; `own`, when given, tells
// whether one of them renamed the item itself rather than only a folder above it.
std::string place_after_renames(const std::string& rel, std::span<const LocalRenamed> renaming,
                                bool* own = nullptr) {
  std::string at = rel;
  for (const LocalRenamed& rename : renaming) {
    if (drive_rel_equal(at, rename.from)) {
      at = rename.to;
      if (own) *own = true;
    } else if (auto moved = drive_path_moved_with(at, rename.from, rename.to)) {
      at = std::move(*moved);
    }
  }
  return at;
}

StoreResult<bool> renamed_here(DriveStore& store, DriveHost& host, const DriveNode& stored,
                               const DriveNode& node, std::span<const LocalRenamed> renaming) {
  for (const LocalRenamed& rename : renaming)
    if (drive_rel_equal(rename.from, stored.rel) && !host.stat(rename.from)) return true;
  // So it is when the user renamed a folder above it and then the item itself: the row, which only a
  // folder's rename alone would have taken along, still names the place before both. A folder's rename
  // alone is no rename of the item: a move of the service that takes the item out of that folder is taken.
  if (!host.stat(stored.rel)) {
    bool own = false;
    const std::string at = place_after_renames(stored.rel, renaming, &own);
    if (auto there = own ? host.stat(at) : std::nullopt;
        there && there->identity == drive_identity(stored.table_id, stored.node_id))
      return true;
  }
  if (node.rel == stored.rel) return false;
  return drive_store_move_queued(store, stored.table_id, stored.node_id);
}

// The records were rebuilt and the item has no row yet, while the user renamed its placeholder away: the
// rename, once planned, moves the item by the identity its placeholder holds, and the feed's report of that
// move brings the row. Taken in first, the change made the item again at the place the service reports; the
// rename then took that row along, marked in sync with the service's newer version, and the edit the user
// made after the rename went up over that version. A move on the service, reported at its new place, made a
// second placeholder of the item there, and the rename, finding the item shown, sent the renamed folder up
// anew with all it held.
bool renamed_here_unrecorded(DriveHost& host, const DriveNode& node, std::span<const LocalRenamed> renaming) {
  const std::string identity = drive_identity(node.table_id, node.node_id);
  return std::ranges::any_of(renaming, [&](const LocalRenamed& rename) {
    if (host.stat(rename.from)) return false;
    auto there = host.stat(rename.to);
    return there && there->is_placeholder && there->identity == identity;
  });
}

// The user removed the item here (or an editor set it aside) and the removal waits to be planned or out its
// save window: the row is still there, the file is not. A change that brings nothing newer than the row (the
// echo of the engine's own upload or move, read after it) made the file again, and the removal, finding it
// back, never went up: the item came back. Such a change is left out; a newer version is taken in and stays.
// The echo of an upload may name the file's former place too (read after the user renamed the file and the
// move went up): taken in, it moved the row there and made the file again, and the move's echo that came next
// brought it to the place of the removal. So may the echo of a folder's creation, whose row the engine's own
// move took elsewhere since: taken in, it moved the folder back to where it was made, with its rows, and the
// move's echo brought the folder, made again, to the place of the removal. A move or a restore elsewhere is
// the service's own, and is taken in. So is a newer version that holds bytes this computer sent (an edit
// whose commit went through with its answer lost, the file removed after it): the user removed those very
// bytes, and taken in, they came back.
StoreResult<bool> stale_change_of_removed(DriveStore& store, DriveHost& host, const DriveNode& stored,
                                          const DriveNode& node, ChangeOp op,
                                          std::span<const std::string> removing) {
  if (host.stat(stored.rel)) return false;
  const bool former_place_named =
      op == ChangeOp::Create || (op == ChangeOp::Update && !stored.is_dir && !node.is_dir);
  if (!drive_rel_equal(node.rel, stored.rel) && !former_place_named) return false;
  if (std::ranges::none_of(removing,
                           [&](const std::string& path) { return drive_rel_equal(path, stored.rel); }))
    return false;
  if (node.sha256 && stored.sha256 && *node.sha256 == *stored.sha256) return true;
  if (node.version && stored.version && *node.version <= *stored.version) return true;
  // A folder's row without a version was taken from the engine's own making of it (a folder made here whose
  // notice was lost, made on the service by an upload into it): the folder's creation reported is that
  // making's echo, nothing newer. Taken in, it made the removed folder again here, empty, and the removal,
  // finding it back, went up as nothing: what the user removed with it stayed on the service.
  if (node.is_dir && stored.is_dir && !stored.version && op == ChangeOp::Create) return true;
  if (node.is_dir || !node.sha256) return false;
  return drive_store_sent_from_here(store, node.table_id, drive_path_normalize(node.server_path),
                                    *node.sha256);
}

// The user renamed the item, or a folder above it, and then removed it where it went, none of it planned yet:
// the row still names the place before the rename. Taken there, the change made the old folder again with the
// item in it, and planning the rename and the removal then left that file with no row. An item the service
// moved elsewhere has left what the user removed, and is followed.
bool removed_after_rename(DriveHost& host, const DriveNode& stored, const DriveNode& node,
                          std::span<const LocalRenamed> renaming, std::span<const std::string> removing) {
  if (!drive_rel_equal(node.rel, stored.rel) || host.stat(stored.rel)) return false;
  const std::string at = place_after_renames(stored.rel, renaming);
  return !drive_rel_equal(at, stored.rel) && drive_sync_any_at_or_above(at, removing) && !host.stat(at);
}

// The user renamed a folder here a moment ago and the rename is not planned yet, the folder's row still at
// its old place: an item the service puts or moves into that folder belongs where the folder now is. Taken
// at the old path, it made the folder again there, and that folder and the item in it went up as new, out of
// the folder the user renamed. An item already below the folder's row moves with it once the rename is
// planned, and a folder moved to another drive is left to its removal's keeping out.
void follow_folder_renamed_here(const DriveRoots& roots, DriveHost& host,
                                const std::optional<DriveNode>& stored,
                                std::span<const LocalRenamed> renaming, DriveNode& node) {
  auto below = [](std::string_view path, std::string_view folder) {
    return drive_path_moved_with(path, folder, folder).has_value();
  };
  for (const LocalRenamed& rename : renaming) {
    auto folder = drive_path_moved_with(node.rel, rename.from, rename.to);
    if (!folder || host.stat(rename.from) || (stored && below(stored->rel, rename.from))) continue;
    std::optional<RootMatch> root = drive_resolve_root(roots, *folder);
    if (!root || root->table_id != node.table_id) return;
    node.rel = std::move(*folder);
    node.server_path = root->server_path;
  }
}

// Takes a row (and the rows below it) to the place a pending rename gives it, with the service path the
// rename's planning would give it. Answers false, changing nothing, when that place lies in another drive.
StoreResult<bool> take_row_to(DriveStore& store, const DriveRoots& roots, DriveNode& stored, std::string to) {
  std::optional<RootMatch> root = drive_resolve_root(roots, to);
  if (!root || root->table_id != stored.table_id) return false;
  if (auto renamed = drive_store_rename_subtree(store, stored.rel, to, stored.server_path, root->server_path);
      !renamed)
    return std::unexpected(renamed.error());
  stored.rel = std::move(to);
  stored.server_path = root->server_path;
  return true;
}

// The user removed an item and then renamed a folder above it, neither planned yet, and the service reports
// a newer version of the item, which stays: the removal took only what the user saw. The row still names the
// old place, where no folder is any more. Taken there, the change made the old folder again (a plain one)
// with the item in it, and the rename, once planned, took the row along to the folder's new place while the
// file stayed behind without a row. The row takes the folder's new place first, and the change puts the item
// there; the removal, planned later, finds no row at its path and leaves the newer version alone.
StoreResult<void> removed_below_renamed_folder(DriveStore& store, DriveHost& host, const DriveRoots& roots,
                                               std::span<const LocalRenamed> renaming,
                                               std::optional<DriveNode>& stored, DriveNode& node) {
  if (!stored || !drive_rel_equal(node.rel, stored->rel) || host.stat(stored->rel)) return {};
  for (const LocalRenamed& rename : renaming) {
    auto moved = drive_path_moved_with(stored->rel, rename.from, rename.to);
    if (!moved || host.stat(rename.from) || host.stat(*moved)) continue;
    std::optional<LocalMeta> folder = host.stat(drive_path_parent(*moved));
    if (!folder || !folder->is_dir) continue;
    auto followed = take_row_to(store, roots, *stored, std::move(*moved));
    if (!followed) return std::unexpected(followed.error());
    if (!*followed) continue;
    node.rel = stored->rel;
    node.server_path = stored->server_path;
  }
  return {};
}

// The user renamed a folder here a moment ago and the rename is not planned yet: the rows below it still
// name the old place, where nothing is any more. A change of such an item, taken there, made the old folder
// again (a plain one) with the item in it beside the renamed folder that holds the item too, and the
// rename, once planned, gave the item's row the service's newer version while the file here kept the old
// one. The row takes the folder's new place first, with the service path the rename's planning would give
// it, so that the change is taken where the item is.
StoreResult<void> follow_rename_above(DriveStore& store, DriveHost& host, const DriveRoots& roots,
                                      std::span<const LocalRenamed> renaming,
                                      std::optional<DriveNode>& stored) {
  if (!stored) return {};
  for (const LocalRenamed& rename : renaming) {
    auto moved = drive_path_moved_with(stored->rel, rename.from, rename.to);
    if (!moved || host.stat(rename.from)) continue;
    auto there = host.stat(*moved);
    if (!there || there->identity != drive_identity(stored->table_id, stored->node_id)) continue;
    if (auto followed = take_row_to(store, roots, *stored, std::move(*moved)); !followed)
      return std::unexpected(followed.error());
  }
  return {};
}

// The service moved a known item into a folder the user removed here, and the folder's trash went up: the
// user saw the item in that folder (the removal noted it, at this version or a newer one), so it was there
// when the trash went up and went with it. The row that names it elsewhere (made again by an older change,
// read after the removal) goes too: left there, it named an item the service holds only in its trash.
StoreResult<bool> went_with_folder_trash(DriveStore& store, DriveHost& host, const DriveRoots& roots,
                                         const DriveNode& stored, const DriveNode& node,
                                         const std::optional<std::string>& parent_id,
                                         const std::map<std::string, ScannedPlaceholder>* scanned) {
  if (!parent_id || drive_rel_equal(drive_path_parent(stored.rel), drive_path_parent(node.rel))) return false;
  auto removed = folder_removed_here(store, host, roots, node, parent_id, scanned);
  if (!removed || !*removed) return removed;
  auto trashing = drive_store_trash_queued(store, node.table_id, *parent_id);
  if (!trashing) return std::unexpected(trashing.error());
  if (*trashing) return false;
  auto taken = drive_store_trash_content(store, node.table_id, *parent_id);
  if (!taken) return std::unexpected(taken.error());
  auto seen = taken->find(node.node_id);
  if (seen == taken->end()) return false;
  const TrashContent& known = seen->second;
  if (known.version && node.version) return *node.version <= *known.version;
  return known.sha256 && node.sha256 && *known.sha256 == *node.sha256;
}

// A known item the service moved into a folder that a later change on the same page takes to the trash: it
// went with the folder. When the folder has no row here (made on the service since, the page's report of its
// making is behind its trash), the move would be left out as one into a folder removed here, and the item's
// rows stayed where it was, naming what the service holds only in its trash. (A folder with a row takes the
// item along with its own trash.) A folder above the item is known by its path only while no folder moves
// between the two changes.
bool trashed_with_folder_later(const Change& change, std::span<const Change> later) {
  if (!change.parent_id) return false;
  const std::string path = drive_path_normalize(change.path);
  for (const Change& next : later) {
    if (next.node_id == change.node_id || (next.op == ChangeOp::Move && next.node_type == NodeType::Folder))
      return false;
    if (next.op != ChangeOp::Trash && next.op != ChangeOp::Purge && next.op != ChangeOp::AccessLost) continue;
    if (next.node_id == *change.parent_id) return true;
    if (next.node_type == NodeType::Folder && drive_path_within(path, drive_path_normalize(next.path)))
      return true;
  }
  return false;
}

// The feed reports the trash of a folder the user removed here: its changes from before the removal are
// behind. Kept while its own trash waits, which still tells by it what the user saw there.
StoreResult<void> forget_removed_folder(DriveStore& store, std::string_view table_id, const Change& change) {
  auto trashing = drive_store_trash_queued(store, table_id, change.node_id);
  if (!trashing) return std::unexpected(trashing.error());
  if (*trashing) return {};
  return drive_store_forget_trash_content(store, table_id, change.node_id);
}

// A change read late may carry a version of the file older than the one its row already holds (the row took
// a newer version from an upload's answer or a listing before the feed got there). The change that made the
// row's version is still ahead in the feed, with the place the item had then, so this one says nothing the
// row does not know. Applied, it moved the file back to a place the item has left (setting aside whatever the
// user had written into it since, or another item's file that stands there now) and took the older bytes for
// someone else's content.
bool behind_the_row(const DriveNode& stored, const DriveNode& node) {
  return !stored.is_dir && !node.is_dir && stored.version && node.version && *node.version < *stored.version;
}

// The records were rebuilt and the service moved an item the relist has not given a row yet, whose
// placeholder still stands at the place the move left: its row is written there, so that the move takes the
// placeholder along (a folder with the rows written below it since). Made anew at the new place, the item
// stood here twice (a folder's old one emptied by the moves of what had rows), and what the user then did in
// either went astray. A file's placeholder goes along only while it holds nothing of the user's (in sync, or
// with none of its data here); the move then shows the listed version there.
StoreResult<bool> item_left_in_place(DriveStore& store, DriveHost& host, const DriveRoots& roots,
                                     std::string_view table_id, const Change& change, const DriveNode& node) {
  if (!change.old_path) return false;
  auto old = drive_engine_local_rel(roots, table_id, *change.old_path);
  if (!old || drive_rel_equal(old->rel, node.rel) || old->root_key != node.root_key || host.stat(node.rel))
    return false;
  const std::string identity = drive_identity(node.table_id, node.node_id);
  std::optional<LocalMeta> there = host.stat(old->rel);
  if (!there || there->is_dir != node.is_dir || !there->is_placeholder || there->identity != identity)
    return false;
  if (!node.is_dir && !there->in_sync && !drive_holds_only_service_data(*there, identity)) return false;
  DriveNode was = node;
  was.rel = std::move(old->rel);
  was.server_path = drive_path_normalize(*change.old_path);
  if (auto written = drive_store_upsert_node(store, was); !written) return std::unexpected(written.error());
  return true;
}

// The item's folder on the service is not shown here yet (while the records are relisted, one the relist has
// not reached): it comes first, as the placeholder of its own item with a row. Made as a plain folder for the
// item to go into, it had no row, and when the service then trashed it, its trash found nothing here to take
// away: the folder stayed for good, neither the service's nor the user's.
DriveNode folder_above(const DriveNode& node, const std::string& folder_id) {
  DriveNode folder;
  folder.node_id = folder_id;
  folder.table_id = node.table_id;
  folder.root_key = node.root_key;
  folder.rel = std::string(drive_path_parent(node.rel));
  folder.server_path = std::string(drive_path_parent(node.server_path));
  folder.is_dir = true;
  return folder;
}

// An upload from here into a folder the service had trashed made the folder again (and the folders above it,
// up to the first the service still had) before this computer heard of the trash, and the look that would
// have given the folders here the new ones failed. The rows below still name the old folders, beside the
// rows of the items that went up into the new ones: the trash of the old folder took those too, and the
// page's reports of them (the made-again folders, the items) then made them again here with the versions
// they had on the service, the user's later edits set aside. When the page reports, after the trash, an item
// of a row below the trashed folder as still on the service, each folder here above it stands for the one
// made again at its place, and the trash takes only what was left in the old folders. Answers nothing when
// the page does not show every such folder made again.
StoreResult<std::optional<std::vector<SyncAction>>> trash_around_folders_made_again(
    DriveStore& store, DriveHost& host, const DriveRoots& roots, std::string_view table_id,
    const DriveNode& folder, std::span<const Change> later) {
  std::map<std::string, const Change*> last;
  for (const Change& change : later) last[change.node_id] = &change;
  auto live = [&](const std::string& node_id) {
    auto found = last.find(node_id);
    return found != last.end() &&
           (found->second->op == ChangeOp::Create || found->second->op == ChangeOp::Update ||
            found->second->op == ChangeOp::Move || found->second->op == ChangeOp::Restore);
  };
  auto rows = drive_store_list_subtree(store, folder.rel);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> kept;
  std::set<std::string> above;
  for (const DriveNode& row : *rows) {
    if (drive_rel_equal(row.rel, folder.rel) || !live(row.node_id)) continue;
    kept.push_back(row.rel);
    for (std::string_view at = drive_path_parent(row.rel); drive_path_within(at, folder.rel) ||
                                                           drive_rel_equal(at, folder.rel);
         at = drive_path_parent(at))
      above.insert(std::string(at));
  }
  if (kept.empty()) return std::nullopt;
  std::vector<DriveNode> made_again;
  for (const DriveNode& row : *rows) {
    if (!above.contains(row.rel) || live(row.node_id)) continue;
    if (!row.is_dir) return std::nullopt;
    auto made = std::ranges::find_if(later, [&](const Change& change) {
      return change.op == ChangeOp::Create && change.node_type == NodeType::Folder && live(change.node_id) &&
             drive_path_normalize(change.path) == drive_path_normalize(row.server_path);
    });
    if (made == later.end()) return std::nullopt;
    auto known = drive_store_node_by_id(store, table_id, made->node_id);
    if (!known) return std::unexpected(known.error());
    auto node = drive_engine_node_from_remote(roots, table_id, *made);
    if (*known || !node) return std::nullopt;
    node->rel = row.rel;
    node->state = NodeState::Synced;
    made_again.push_back(std::move(*node));
  }
  if (made_again.size() + std::ranges::count_if(*rows, [&](const DriveNode& row) {
        return above.contains(row.rel) && live(row.node_id);
      }) != above.size())
    return std::nullopt;
  for (const DriveNode& node : made_again) {
    if (auto written = drive_store_upsert_node(store, node); !written) return std::unexpected(written.error());
    (void)host.convert_to_placeholder(node.rel, drive_engine_node_placeholder(node, roots));
    log::info(kEngineLogTarget, "drive: {} was removed on the server and made again from this computer",
              node.rel);
  }
  std::vector<SyncAction> actions;
  for (const DriveNode& row : *rows) {
    if (above.contains(row.rel) ||
        std::ranges::any_of(kept, [&](const std::string& rel) {
          return drive_rel_equal(row.rel, rel) || drive_path_within(row.rel, rel);
        }))
      continue;
    actions.push_back({SyncAction::RemoveItem{row}});
  }
  return actions;
}

StoreResult<std::vector<SyncAction>> plan_change(DriveStore& store, DriveHost& host, const DriveRoots& roots,
                                                 std::string_view table_id, const Change& change,
                                                 std::span<const std::string> removing,
                                                 std::span<const LocalRenamed> renaming,
                                                 const std::map<std::string, ScannedPlaceholder>* scanned,
                                                 std::vector<std::string>& trash_left,
                                                 std::span<const Change> later,
                                                 std::vector<DriveNode>& kept_for_removal) {
  auto stored = drive_store_node_by_id(store, table_id, change.node_id);
  if (!stored) return std::unexpected(stored.error());
  if (change.op != ChangeOp::AccessGained)
    if (auto followed = follow_rename_above(store, host, roots, renaming, *stored); !followed)
      return std::unexpected(followed.error());
  switch (change.op) {
    case ChangeOp::Trash:
    case ChangeOp::Purge:
    case ChangeOp::AccessLost: {
      if (auto forgot = forget_removed_folder(store, table_id, change); !forgot)
        return std::unexpected(forgot.error());
      // The user removed the folder here a moment ago and the removal is not planned yet. What its rows name
      // may lie elsewhere on the service by now (a folder made again at its path by an upload into it): the
      // removal, planned from the rows, notes it and its trash takes it from there. Dropped by this trash
      // first, the rows left the removal nothing to go up with, and those items came back.
      if (*stored && (*stored)->is_dir && !host.stat((*stored)->rel) &&
          drive_sync_any_at_or_above((*stored)->rel, removing)) {
        log::info(kEngineLogTarget, "drive: left the server's trash of {} to its removal here",
                  (*stored)->rel);
        trash_left.push_back((*stored)->rel);
        return std::vector<SyncAction>{};
      }
      if (*stored && (*stored)->is_dir) {
        auto around = trash_around_folders_made_again(store, host, roots, table_id, **stored, later);
        if (!around) return std::unexpected(around.error());
        if (*around) return std::move(**around);
      }
      // Files in it the user removed here a moment ago, their removal not planned yet, keep their rows: the
      // removal takes its item from them. Dropped with the folder, the removal found nothing to send, and
      // the item, put in another folder by that path on the service (one made again there), came back.
      if (*stored && (*stored)->is_dir) {
        auto below = drive_store_list_subtree(store, (*stored)->rel);
        if (!below) return std::unexpected(below.error());
        for (DriveNode& row : *below)
          if (!row.is_dir && !host.stat(row.rel) &&
              std::ranges::any_of(removing,
                                  [&](const std::string& path) { return drive_rel_equal(path, row.rel); }))
            kept_for_removal.push_back(std::move(row));
      }
      if (*stored) return remove_stored(*stored);
      std::vector<SyncAction> actions;
      auto local = drive_engine_local_rel(roots, table_id, change.path);
      if (!local) return actions;
      // Another item holds the path now (the user's file, sent up as new after this one went): the change is
      // of the one there before. Taken by the path, the newer item lost its row and its file here, and the
      // echo of its own upload made the file again, even one the user had removed meanwhile.
      auto there = drive_store_node_by_rel(store, local->rel);
      if (!there) return std::unexpected(there.error());
      if (*there) return actions;
      auto rows = drive_store_list_subtree(store, local->rel);
      if (!rows) return std::unexpected(rows.error());
      for (DriveNode& row : *rows) actions.push_back({SyncAction::RemoveItem{std::move(row)}});
      return actions;
    }
    case ChangeOp::AccessGained: {
      auto node = drive_engine_node_from_remote(roots, table_id, change);
      if (!node) return std::vector<SyncAction>{{SyncAction::NewShare{}}};
      return drive_engine_plan_item(store, *node, true);
    }
    default: {
      auto node = drive_engine_node_from_remote(roots, table_id, change);
      if (!node) return remove_stored(*stored);
      bool stale = false;
      if (*stored) {
        auto left = stale_change_of_removed(store, host, **stored, *node, change.op, removing);
        if (!left) return std::unexpected(left.error());
        stale = *left || removed_after_rename(host, **stored, *node, renaming, removing);
      }
      if (stale) {
        log::info(kEngineLogTarget, "drive: left out {}: it was removed on this computer", (*stored)->rel);
        return std::vector<SyncAction>{};
      }
      if (!*stored && renamed_here_unrecorded(host, *node, renaming)) {
        log::info(kEngineLogTarget, "drive: left out {}: it was renamed on this computer", node->rel);
        return std::vector<SyncAction>{};
      }
      if (*stored) {
        auto ahead = renamed_here(store, host, **stored, *node, renaming);
        if (!ahead) return std::unexpected(ahead.error());
        if (*ahead) {
          log::info(kEngineLogTarget, "drive: left out {}: it was renamed on this computer", (*stored)->rel);
          return std::vector<SyncAction>{};
        }
      }
      if (auto followed = removed_below_renamed_folder(store, host, roots, renaming, *stored, *node); !followed)
        return std::unexpected(followed.error());
      if (auto followed = follow_moved_folder(store, table_id, change, *node); !followed)
        return std::unexpected(followed.error());
      follow_folder_renamed_here(roots, host, *stored, renaming, *node);
      if (!*stored) {
        // The user removed the item here (or moved it to another drive) and its trash is on its way: a
        // change older than that (its own creation's echo, say) must not make it again, with whatever the
        // service puts into it afterwards.
        auto trashing = drive_store_trash_queued(store, table_id, change.node_id);
        if (!trashing) return std::unexpected(trashing.error());
        if (*trashing) {
          log::info(kEngineLogTarget, "drive: left out {}: it was removed on this computer", node->rel);
          return std::vector<SyncAction>{};
        }
        // So with the folder it is in: removed here, its rows gone and its trash on its way, while the user
        // made a new folder of the same name. Taken in by its path, the item (an edit's echo, say) went into
        // the new folder and came back, out of reach of the old folder's trash. What the service put there
        // that the user never saw is the trash's to move out first.
        if (change.parent_id) {
          auto folder = drive_store_node_by_id(store, table_id, *change.parent_id);
          if (!folder) return std::unexpected(folder.error());
          auto folder_trashing = *folder ? StoreResult<bool>(false)
                                         : drive_store_trash_queued(store, table_id, *change.parent_id);
          if (!folder_trashing) return std::unexpected(folder_trashing.error());
          if (*folder_trashing) {
            log::info(kEngineLogTarget, "drive: left out {}: its folder was removed on this computer", node->rel);
            return std::vector<SyncAction>{};
          }
        }
        // A folder made again at the place of one the user removed here, whose trash on the service was left
        // to that removal: an upload into the removed folder made it again there. Shown, it took the removed
        // folder's place, and the removal found a folder there and went up as nothing; the removal's trash,
        // finding the old folder gone, takes this one in its stead.
        if (node->is_dir && !host.stat(node->rel) &&
            std::ranges::any_of(trash_left, [&](const std::string& rel) { return drive_rel_equal(rel, node->rel); })) {
          log::info(kEngineLogTarget, "drive: left out {}: it was removed on this computer", node->rel);
          return std::vector<SyncAction>{};
        }
      } else {
        auto unknown_folder = trashed_with_folder_later(change, later)
                                  ? folder_removed_here(store, host, roots, *node, change.parent_id, scanned)
                                  : StoreResult<bool>(false);
        if (!unknown_folder) return std::unexpected(unknown_folder.error());
        // Or the folder here at its place is another by now: one an upload from here made again after the
        // service trashed this one. Moved into it, the item stayed there with its row, its trash long gone.
        if (!*unknown_folder && trashed_with_folder_later(change, later))
          unknown_folder = folder_place_held_by_another(store, *node, change.parent_id);
        if (!unknown_folder) return std::unexpected(unknown_folder.error());
        if (*unknown_folder) {
          log::info(kEngineLogTarget, "drive: {} went to the trash with the folder it was moved into",
                    (*stored)->rel);
          return remove_stored(*stored);
        }
        auto gone = went_with_folder_trash(store, host, roots, **stored, *node, change.parent_id, scanned);
        if (!gone) return std::unexpected(gone.error());
        if (*gone) {
          log::info(kEngineLogTarget, "drive: {} went to the trash with a folder removed on this computer",
                    (*stored)->rel);
          return remove_stored(*stored);
        }
        auto kept =
            keep_out_of_removed_folder(store, host, roots, **stored, *node, change.parent_id, scanned);
        if (!kept) return std::unexpected(kept.error());
        if (*kept) return std::vector<SyncAction>{};
      }
      auto removed = *stored ? StoreResult<bool>(false)
                             : folder_removed_here(store, host, roots, *node, change.parent_id, scanned);
      if (!removed) return std::unexpected(removed.error());
      if (!*stored && !*removed) {
        auto elsewhere = folder_place_held_by_another(store, *node, change.parent_id);
        if (!elsewhere) return std::unexpected(elsewhere.error());
        if (*elsewhere) {
          log::info(kEngineLogTarget, "drive: left out {}: its folder is no longer there", node->rel);
          return std::vector<SyncAction>{};
        }
      }
      // A known item moved into the folder is left to the keeping out above, once the removal is planned.
      const bool in_place =
          !*stored || drive_rel_equal(drive_path_parent((*stored)->rel), drive_path_parent(node->rel));
      if (*removed || (in_place && removal_pending_above(host, *node, removing))) {
        log::info(kEngineLogTarget, "drive: left out {}: its folder was removed on this computer", node->rel);
        return std::vector<SyncAction>{};
      }
      if (*stored && behind_the_row(**stored, *node)) return std::vector<SyncAction>{};
      if (!*stored && change.op == ChangeOp::Move) {
        auto left = item_left_in_place(store, host, roots, table_id, change, *node);
        if (!left) return std::unexpected(left.error());
        if (*left && !node->is_dir) return std::vector<SyncAction>{{SyncAction::MoveItem{*node, true}}};
        if (*left)
          return std::vector<SyncAction>{{SyncAction::MoveItem{*node, false}},
                                         {SyncAction::ListFolder{node->table_id, node->server_path}}};
      }
      bool list = change.op == ChangeOp::Move || change.op == ChangeOp::Restore;
      auto unshown = drive_sync_folder_removed_here(store, host, roots, *node, change.parent_id);
      if (!unshown) return std::unexpected(unshown.error());
      auto planned = drive_engine_plan_item(store, *node, list);
      if (planned && *unshown)
        planned->insert(planned->begin(), {SyncAction::CreateItem{folder_above(*node, *change.parent_id)}});
      return planned;
    }
  }
}

// An item the same page takes away later (trashed, purged, out of reach): what came before leaves nothing
// behind. Applied, it put the item back here for a moment, at a place another item may hold by now (the
// user's file sent up as new after this one went), which lost its row and its file to it.
bool taken_away_later(const std::vector<Change>& changes, std::size_t at) {
  const Change& change = changes[at];
  if (change.op != ChangeOp::Create && change.op != ChangeOp::Update && change.op != ChangeOp::Move)
    return false;
  return std::any_of(changes.begin() + static_cast<std::ptrdiff_t>(at) + 1, changes.end(),
                     [&](const Change& later) {
                       return later.node_id == change.node_id &&
                              (later.op == ChangeOp::Trash || later.op == ChangeOp::Purge ||
                               later.op == ChangeOp::AccessLost);
                     });
}

// An item the same page reports again later: what came before is behind that later report when the row
// already stands as the later report leaves it (the engine's own rename or upload, answered before the feed
// got there), or when the item is a file (it comes in from the later report, where it is now, or is kept out
// by what the later report meets). Applied, the older place took the item there for a moment, setting aside
// whatever stands there now (the user's new file of that name, or the user's new save of the file itself,
// carried there with it), or made it again at a place the user had moved it away from, and it went up a
// second time.
StoreResult<bool> settled_later(DriveStore& store, const DriveRoots& roots, std::string_view table_id,
                                const std::vector<Change>& changes, std::size_t at) {
  const Change& change = changes[at];
  if (change.op != ChangeOp::Create && change.op != ChangeOp::Update && change.op != ChangeOp::Move)
    return false;
  auto last = std::find_if(changes.rbegin(), changes.rend() - static_cast<std::ptrdiff_t>(at) - 1,
                           [&](const Change& later) { return later.node_id == change.node_id; });
  if (last == changes.rend() - static_cast<std::ptrdiff_t>(at) - 1) return false;
  if (last->op != ChangeOp::Create && last->op != ChangeOp::Update && last->op != ChangeOp::Move &&
      last->op != ChangeOp::Restore)
    return false;
  auto node = drive_engine_node_from_remote(roots, table_id, *last);
  if (!node) return false;
  // The later report names the place as it was then too: a folder above it moved since (by the engine's own
  // rename, the feed not there yet) takes it along when that report is applied, and so does it here.
  if (auto followed = follow_moved_folder(store, table_id, *last, *node); !followed)
    return std::unexpected(followed.error());
  // A file holds nothing that needs its older place: the later report alone brings it where it is now. A
  // folder's older place may hold what the page puts into it before the folder moves on.
  if (change.node_type == NodeType::File && !node->is_dir) return true;
  auto stored = drive_store_node_by_id(store, table_id, change.node_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) {
    // A folder without a row (the records were rebuilt while the engine's own moves of it went up): no row
    // names the older place, and unless the page puts something into it there, the later report alone
    // brings it where it is now. Applied, the older place took the folder there for a moment, onto the
    // user's new folder of that name, which the later report then carried away with it.
    const auto until = changes.rend() - last - 1;
    return std::none_of(changes.begin() + static_cast<std::ptrdiff_t>(at) + 1, changes.begin() + until,
                        [&](const Change& between) {
                          return between.node_id != change.node_id &&
                                 (between.parent_id == change.node_id ||
                                  drive_path_within(between.path, change.path));
                        });
  }
  return drive_engine_plan_against(*stored, *node, false).empty();
}

// The item's new version holds bytes this computer sent (an edit's commit whose answer was lost), and the user
// saved the file again since: the version is this computer's own, not someone else's edit, and the new save
// goes up onto it. Taken for another's edit, the save was kept aside as a conflicting copy and the bytes it
// replaced came back at the file's name. Answers whether it was.
bool onto_own_version(DriveStore& store, const DriveNode& row, const DriveNode& node) {
  auto sent = drive_store_sent_from_here(store, node.table_id, node.server_path, *node.sha256);
  if (!sent || !*sent) return false;
  if (auto onto = drive_engine_go_up_onto_own_version(store, row, node.version, node.sha256, node.size); !onto) {
    log::warn(kEngineLogTarget, "drive: {}", onto.error().text);
    return false;
  }
  log::info(kEngineLogTarget, "drive: {} was saved again after its last version went up", row.rel);
  return true;
}

// The file here may already hold the bytes the service reports: the engine's own upload, whose commit went
// through while its answer was lost (its job still queued to send them again), or the same bytes sent up by
// someone else. Set aside as a conflicting edit, the one content would be on the service twice. The file is
// marked in sync with the service's version instead, and the job that would send it finds nothing to send.
// Answers whether the action still has anything to do.
boost::asio::awaitable<bool> take_in_same_bytes(Engine& engine, const DriveRoots& roots, DriveNode node,
                                                bool& content_changed, bool created) {
  DriveEngineShared& shared = *engine.shared;
  DriveStore& store = *shared.store;
  if (node.is_dir || !node.sha256 || (!created && !content_changed)) co_return true;
  auto stored = drive_store_node_by_id(store, node.table_id, node.node_id);
  if (!stored) co_return true;
  std::string rel;
  if (*stored) {
    if ((*stored)->is_dir || (*stored)->state == NodeState::Synced) co_return true;
    rel = (*stored)->rel;
  } else {
    // Only a file of no item: another item's placeholder or row there is not this one's.
    auto there = drive_store_node_by_rel(store, node.rel);
    if (!there || *there) co_return true;
    rel = node.rel;
  }
  auto meta = shared.host->stat(rel);
  if (!meta || meta->is_dir) co_return true;
  // Another item's placeholder holds that item's bytes, and one in sync holds nothing unsent. Unless this
  // computer sent those very bytes to this path without hearing back: a file moved here from another drive
  // went up as this new item, whose report is the upload's own.
  if (meta->is_placeholder &&
      (meta->in_sync || !*stored || meta->identity != drive_identity(node.table_id, node.node_id))) {
    if (*stored) co_return true;
    auto sent = drive_store_sent_from_here(store, node.table_id, node.server_path, *node.sha256);
    if (!sent || !*sent) co_return true;
  }
  auto digest = co_await drive_file_sha256_hex(*shared.host, rel);
  if (!digest) co_return true;
  if (*digest != *node.sha256) {
    if (*stored && onto_own_version(store, **stored, node)) content_changed = false;
    co_return true;
  }
  node.rel = rel;
  if (!shared.host->convert_to_placeholder(rel, drive_engine_node_placeholder(node, roots))) co_return true;
  log::info(kEngineLogTarget, "drive: {} already holds the service's version", rel);
  if (*stored) {
    (void)drive_store_set_node_state(store, node.table_id, node.node_id, NodeState::Synced);
    content_changed = false;
    co_return true;
  }
  node.state = NodeState::Synced;
  if (auto written = drive_store_upsert_node(store, node); !written)
    log::warn(kEngineLogTarget, "drive: {}", written.error().text);
  co_return false;
}

// The file at the node's place, when it holds the bytes `sha256` names, becomes the node's placeholder in sync
// and the node's row is written. Tells whether it did.
boost::asio::awaitable<bool> take_in_holding(DriveEngineShared& shared, const DriveRoots& roots, DriveNode& node,
                                             const std::string& sha256) {
  auto digest = co_await drive_file_sha256_hex(*shared.host, node.rel);
  if (!digest || *digest != sha256) co_return false;
  if (!shared.host->convert_to_placeholder(node.rel, drive_engine_node_placeholder(node, roots))) co_return false;
  node.state = NodeState::Synced;
  if (auto written = drive_store_upsert_node(*shared.store, node); !written)
    log::warn(kEngineLogTarget, "drive: {}", written.error().text);
  co_return true;
}

// The service trashed a file whose bytes the file here holds unchanged: the engine's own upload, whose commit
// went through while its answer was lost, trashed before the feed told of it (its report of the upload, on
// the same page, is left out). Taken for an edit, the trashed content was kept under a conflict name, or sent
// up anew. The file is marked in sync with the trashed version instead, so the trash takes it as any other.
// A file without a row is the user's unless this computer sent these very bytes to that path.
boost::asio::awaitable<void> take_in_trashed_bytes(Engine& engine, const DriveRoots& roots,
                                                   std::string_view table_id, const Change& change) {
  DriveEngineShared& shared = *engine.shared;
  DriveStore& store = *shared.store;
  if ((change.op != ChangeOp::Trash && change.op != ChangeOp::Purge) || change.node_type != NodeType::File ||
      !change.sha256)
    co_return;
  auto node = drive_engine_node_from_remote(roots, table_id, change);
  if (!node) co_return;
  auto stored = drive_store_node_by_id(store, table_id, change.node_id);
  if (!stored) co_return;
  if (*stored) {
    if ((*stored)->is_dir) co_return;
    node->rel = (*stored)->rel;
    node->server_path = (*stored)->server_path;
  } else {
    auto there = drive_store_node_by_rel(store, node->rel);
    if (!there || *there) co_return;
    auto sent = drive_store_sent_from_here(store, table_id, drive_path_normalize(change.path), *change.sha256);
    if (!sent || !*sent) co_return;
  }
  auto meta = shared.host->stat(node->rel);
  if (!meta || meta->is_dir || (meta->is_placeholder && meta->in_sync)) co_return;
  // A file that was this very item's placeholder before it went up is no item a commit of this computer
  // made: the item stood before the upload. Its row went when the service no longer had the item (the user
  // renamed the file while the service moved and trashed it), and the file went up anew, the user's to keep.
  if (!*stored && meta->is_placeholder && meta->identity == drive_identity(table_id, change.node_id)) co_return;
  // A placeholder of another item holds that item's bytes, unless no row names the trashed item and this
  // computer sent those very bytes here: a file moved here from another drive, edited, went up as this item.
  if (*stored && meta->is_placeholder && meta->identity &&
      *meta->identity != drive_identity(table_id, change.node_id))
    co_return;
  if (co_await take_in_holding(shared, roots, *node, *change.sha256))
    log::info(kEngineLogTarget, "drive: {} holds the version the service trashed", node->rel);
}

// A new file whose earlier try got no answer to its commit, renamed here before the feed told of it: the feed
// reports an item made at the file's old name with the bytes sent from here, while nothing stands there any
// more. That item is the renamed file's (its upload from the new name waits for this read): the file takes
// the item's row at its new name, in sync with that version, and the item moves there. Made at the old name
// here instead, the item stood twice, and what the service did to it since went to that second file.
boost::asio::awaitable<void> take_in_try_renamed_away(Engine& engine, const DriveRoots& roots,
                                                      std::string_view table_id, const Change& change) {
  DriveEngineShared& shared = *engine.shared;
  DriveStore& store = *shared.store;
  EngineLoopState& loop = engine.loop;
  if (change.op != ChangeOp::Create || change.node_type != NodeType::File || !change.sha256) co_return;
  const std::string made_at = drive_path_normalize(change.path);
  auto tried = std::ranges::find_if(loop.unanswered_new_files, [&](const UnansweredNewFile& entry) {
    return entry.drive == table_id && entry.feed_reads == loop.feed_reads[entry.drive] &&
           entry.server_path == made_at && entry.sha256 == *change.sha256;
  });
  if (tried == loop.unanswered_new_files.end()) co_return;
  auto node = drive_engine_node_from_remote(roots, table_id, change);
  if (!node || shared.host->stat(node->rel)) co_return;
  auto known = drive_store_node_by_id(store, table_id, change.node_id);
  if (!known || *known) co_return;
  auto uploads = drive_store_new_file_uploads(store);
  if (!uploads) co_return;
  for (const DriveJob& upload : *uploads) {
    std::optional<RootMatch> root = drive_resolve_root(roots, upload.rel);
    if (!root || root->table_id != table_id || drive_rel_equal(root->server_path, made_at)) continue;
    std::optional<LocalMeta> meta = shared.host->stat(upload.rel);
    if (!meta || meta->is_dir || meta->is_placeholder) continue;
    auto there = drive_store_node_by_rel(store, upload.rel);
    if (!there || *there) continue;
    auto digest = co_await drive_file_sha256_hex(*shared.host, upload.rel);
    if (!digest || *digest != *change.sha256) continue;
    DriveNode own = *node;
    own.rel = upload.rel;
    own.server_path = root->server_path;
    own.state = NodeState::Synced;
    if (!shared.host->convert_to_placeholder(own.rel, drive_engine_node_placeholder(own, roots))) co_return;
    if (auto written = drive_store_upsert_node(store, own); !written) {
      log::warn(kEngineLogTarget, "drive: {}", written.error().text);
      co_return;
    }
    loop.unanswered_new_files.erase(tried);
    (void)drive_store_forget_sent(store, table_id, made_at);
    DriveJob move = drive_job_new(JobKind::Move, own.rel);
    move.node_id = own.node_id;
    move.table_id = own.table_id;
    drive_store_enqueue_job(store, std::vector<DriveJob>{move});
    log::info(kEngineLogTarget, "drive: {} went up as {}; the item follows it", own.rel, change.path);
    co_return;
  }
}

// The service moved a new file of this computer's before the feed told of the upload: its report of the
// upload, on the same page as the move, is left out, and with no row the move brings the item here as new.
// The file the upload sent from still holds those bytes at the place it went up from, and its job waits to
// send them again (its commit went unanswered): the item came here a second time beside it, and the file
// went up once more. The file is taken in as the item at the place it went up from, so the move takes it
// where the item is now. Only when this computer sent those very bytes to that place.
boost::asio::awaitable<void> take_in_moved_bytes(Engine& engine, const DriveRoots& roots,
                                                 std::string_view table_id, const Change& change) {
  DriveEngineShared& shared = *engine.shared;
  DriveStore& store = *shared.store;
  if (change.op != ChangeOp::Move || change.node_type != NodeType::File || !change.sha256 || !change.old_path)
    co_return;
  auto stored = drive_store_node_by_id(store, table_id, change.node_id);
  if (!stored || *stored) co_return;
  Change from = change;
  from.path = *change.old_path;
  from.name = std::string(drive_path_file_name(*change.old_path));
  auto node = drive_engine_node_from_remote(roots, table_id, from);
  if (!node) co_return;
  auto there = drive_store_node_by_rel(store, node->rel);
  if (!there || *there) co_return;
  auto sent = drive_store_sent_from_here(store, table_id, drive_path_normalize(*change.old_path), *change.sha256);
  if (!sent || !*sent) co_return;
  auto meta = shared.host->stat(node->rel);
  if (!meta || meta->is_dir || (meta->is_placeholder && meta->in_sync)) co_return;
  if (co_await take_in_holding(shared, roots, *node, *change.sha256))
    log::info(kEngineLogTarget, "drive: {} went up as an item the server moved since", node->rel);
}

// A new file of this computer's went up into a folder the service then trashed, and an upload from here made
// the folder again before the feed told of either: the page reports the file's item in the old folder, which
// the trash takes later on the page. With no row, the item's report was left out (the folder here is the new
// one), and the file, its upload's answer lost, went up again into the new folder: the content the service
// trashed came back. The file is taken in as the item when this computer sent those very bytes there, and
// goes with the old folder like any item of it.
boost::asio::awaitable<void> take_in_trashed_with_folder(Engine& engine, const DriveRoots& roots,
                                                         std::string_view table_id, const Change& change,
                                                         std::span<const Change> later) {
  DriveEngineShared& shared = *engine.shared;
  DriveStore& store = *shared.store;
  if (change.op != ChangeOp::Create || change.node_type != NodeType::File || !change.sha256 ||
      !trashed_with_folder_later(change, later))
    co_return;
  auto stored = drive_store_node_by_id(store, table_id, change.node_id);
  if (!stored || *stored) co_return;
  auto node = drive_engine_node_from_remote(roots, table_id, change);
  if (!node) co_return;
  auto held = folder_place_held_by_another(store, *node, change.parent_id);
  if (!held || !*held) co_return;
  auto there = drive_store_node_by_rel(store, node->rel);
  if (!there || *there) co_return;
  auto sent = drive_store_sent_from_here(store, table_id, drive_path_normalize(change.path), *change.sha256);
  if (!sent || !*sent) co_return;
  auto meta = shared.host->stat(node->rel);
  if (!meta || meta->is_dir || meta->is_placeholder) co_return;
  if (co_await take_in_holding(shared, roots, *node, *change.sha256))
    log::info(kEngineLogTarget, "drive: {} went up into a folder the service trashed since", node->rel);
}

boost::asio::awaitable<void> take_in_same_bytes(Engine& engine, const DriveRoots& roots,
                                                std::vector<SyncAction>& actions) {
  std::vector<SyncAction> left;
  for (SyncAction& action : actions) {
    bool keep = true;
    if (auto* create = std::get_if<SyncAction::CreateItem>(&action.value)) {
      bool changed = true;
      keep = co_await take_in_same_bytes(engine, roots, create->node, changed, true);
    } else if (auto* update = std::get_if<SyncAction::UpdateItem>(&action.value)) {
      co_await take_in_same_bytes(engine, roots, update->node, update->content_changed, false);
    } else if (auto* move = std::get_if<SyncAction::MoveItem>(&action.value)) {
      co_await take_in_same_bytes(engine, roots, move->node, move->content_changed, false);
    }
    if (keep) left.push_back(std::move(action));
  }
  actions = std::move(left);
}

}  // namespace

void drive_engine_queue_kept_copies(DriveEngineShared& shared, const std::vector<std::string>& kept) {
  std::vector<DriveJob> jobs;
  for (const std::string& rel : kept) {
    auto meta = shared.host->stat(rel);
    jobs.push_back(drive_job_new(meta && meta->is_dir ? JobKind::Mkdir : JobKind::Upload, rel));
  }
  if (!jobs.empty()) drive_store_enqueue_job(*shared.store, jobs);
}

namespace {

std::vector<LocalRenamed> pending_renames(const EngineLoopState& loop) {
  std::vector<LocalRenamed> renames;
  for (const LocalEvent& event : loop.pending_events)
    if (const auto* renamed = std::get_if<LocalRenamed>(&event)) renames.push_back(*renamed);
  return renames;
}

}  // namespace

boost::asio::awaitable<void> drive_engine_list_folders_in_view(Engine& engine, SyncOutcome first) {
  DriveEngineShared& shared = *engine.shared;
  std::vector<SyncOutcome> stack;
  stack.push_back(std::move(first));
  while (!stack.empty()) {
    SyncOutcome outcome = std::move(stack.back());
    stack.pop_back();
    for (const auto& [from, to] : outcome.moved) drive_engine_follow_move(engine, from, to);
    for (const std::string& table_id : outcome.unapplied) drive_engine_check_later(engine, table_id);
    for (DriveNode& n : outcome.left_out) {
      std::erase_if(engine.loop.left_out_for_case, [&](const DriveNode& known) {
        return known.table_id == n.table_id && known.node_id == n.node_id;
      });
      engine.loop.left_out_for_case.push_back(std::move(n));
    }
    drive_engine_queue_kept_copies(shared, outcome.kept_copies);
    DriveRoots roots = drive_engine_roots_snapshot(shared);
    for (const auto& [table_id, path] : outcome.folders_to_list) {
      std::vector<RemoteNode> items;
      std::optional<std::string> cursor;
      std::optional<DriveError> failed;
      for (;;) {
        auto page = co_await drive_api_find(shared.app.request, table_id, path, cursor);
        if (!page) {
          failed = page.error();
          break;
        }
        for (RemoteNode& item : page->items) items.push_back(std::move(item));
        if (!page->has_more || !page->next_cursor) break;
        cursor = page->next_cursor;
      }
      if (failed) {
        log::info(kEngineLogTarget, "drive: couldn't list a folder that came into view: {}",
                  drive_error_debug(*failed));
        // A folder gone meanwhile has nothing to bring; its removal comes by the feed.
        if (!failed->is("NOT_FOUND")) drive_engine_check_later(engine, table_id);
        continue;
      }
      std::vector<SyncAction> actions;
      for (const RemoteNode& item : items) {
        auto node = drive_engine_node_from_remote(roots, table_id, item);
        if (!node) continue;
        // An item with no row whose placeholder the user renamed away, the rename not planned yet: the rename
        // moves it by that identity, and the feed's report of the move brings its row. Made here, at the
        // place the service still gives it, it stood here twice, and the rename took that row, marked with
        // the service's version, so the user's edit went up over the service's newer version.
        auto stored = drive_store_node_by_id(*shared.store, node->table_id, node->node_id);
        if (stored && !*stored && renamed_here_unrecorded(*shared.host, *node, pending_renames(engine.loop)))
          continue;
        auto planned = drive_engine_plan_item(*shared.store, *node, false);
        if (!planned) {
          log::warn(kEngineLogTarget, "drive: {}", planned.error().text);
          break;
        }
        for (SyncAction& action : *planned) actions.push_back(std::move(action));
      }
      drive_sync_order_by_depth(actions);
      SyncContext context{*shared.store, *shared.host, engine.label, roots};
      stack.push_back(drive_sync_apply_actions(context, actions));
    }
    if (outcome.new_share)
      log::info(kEngineLogTarget, "drive: something new was shared; reloading the folders");
  }
}

boost::asio::awaitable<void> drive_engine_poll_drive(Engine& engine, const std::vector<SyncAction>& actions,
                                                     std::set<std::string>* taken_with_folder) {
  if (actions.empty()) co_return;
  DriveEngineShared& shared = *engine.shared;
  SyncContext context{*shared.store, *shared.host, drive_conflict_label(shared.app),
                      drive_engine_roots_snapshot(shared), taken_with_folder};
  co_await drive_engine_list_folders_in_view(engine, drive_sync_apply_actions(context, actions));
}

boost::asio::awaitable<void> drive_engine_bring_in_left_out(Engine& engine) {
  EngineLoopState& loop = engine.loop;
  DriveStore& store = *engine.shared->store;
  // Only once nothing of the user's waits: a listing taken while a removal or a rename of the sibling is on
  // its way would show the sibling at its old place and bring it back.
  if (loop.left_out_for_case.empty() || !loop.pending_events.empty() || !loop.safe_saves.empty()) co_return;
  auto queued = drive_store_job_counts(store);
  if (!queued || *queued != 0) co_return;
  SyncOutcome again;
  std::erase_if(loop.left_out_for_case, [&](const DriveNode& n) {
    auto own = drive_store_node_by_id(store, n.table_id, n.node_id);
    if (!own) return false;
    if (*own) return true;
    auto there = drive_store_node_by_rel(store, n.rel);
    if (!there || *there) return false;
    std::pair<std::string, std::string> folder{n.table_id, std::string(drive_path_parent(n.server_path))};
    if (std::ranges::find(again.folders_to_list, folder) == again.folders_to_list.end())
      again.folders_to_list.push_back(std::move(folder));
    return true;
  });
  if (!again.folders_to_list.empty()) co_await drive_engine_list_folders_in_view(engine, std::move(again));
}

boost::asio::awaitable<bool> drive_engine_poll_changes(Engine& engine) {
  co_await drive_engine_bring_in_left_out(engine);
  DriveEngineShared& shared = *engine.shared;
  EngineLoopState& loop = engine.loop;
  engine.label = drive_conflict_label(shared.app);
  DriveRoots roots = drive_engine_roots_snapshot(shared);
  bool had_changes = false;
  bool share_seen = false;
  // Removals reported and not yet planned, or waiting out their save window: neither the items nor the
  // folders they took are made again from the feed.
  std::vector<std::string> removing;
  // Renames not yet planned that will be moves (an editor's temporary name is a save, planned as such).
  std::vector<LocalRenamed> renaming;
  // Folders removed here whose trash on the service this pass left to that removal.
  std::vector<std::string> trash_left;
  // Rows of files removed here whose folder this pass takes away: written again once it is gone.
  std::vector<DriveNode> kept_for_removal;
  // Taken again after each change applied: a folder the service moved takes the pending events within it
  // along, and a later change of the same pass meets them at the folder's new place. Taken once, a rename
  // in the moved folder named a place where no row was any more, and the change made the renamed item again
  // at its old name.
  const auto gather_pending = [&] {
    removing.clear();
    renaming.clear();
    for (const SafeSaveEntry& entry : loop.safe_saves) removing.push_back(entry.rel);
    for (const LocalEvent& event : loop.pending_events) {
      if (const auto* removed = std::get_if<LocalRemoved>(&event)) removing.push_back(removed->path);
      if (const auto* renamed = std::get_if<LocalRenamed>(&event);
          renamed && !drive_is_editor_temp_name(drive_path_file_name(renamed->to))) {
        renaming.push_back(*renamed);
        // A move to another drive takes the item from this one: a copy there and a trash here.
        std::optional<RootMatch> from = drive_resolve_root(roots, renamed->from);
        std::optional<RootMatch> to = drive_resolve_root(roots, renamed->to);
        if (from && (!to || to->table_id != from->table_id)) removing.push_back(renamed->from);
      }
    }
  };
  gather_pending();
  for (const std::string& table_id : drive_roots_table_ids(roots.drives)) {
    if (loop.check &&
        std::find(loop.check->drives.begin(), loop.check->drives.end(), table_id) != loop.check->drives.end())
      continue;
    auto stored_cursor = drive_store_get_cursor(*shared.store, table_id);
    if (!stored_cursor) {
      log::warn(kEngineLogTarget, "drive: {}", stored_cursor.error().text);
      co_return had_changes;
    }
    // Each page's cursor leads to the next one from here, not read back from the store: a write that did not
    // take would have the same page read again without end.
    std::optional<std::string> cursor = *stored_cursor;
    if (cursor && cursor->empty()) cursor.reset();
    for (;;) {
      auto page = co_await drive_api_fetch_changes(shared.app.request, table_id, cursor);
      if (!page) {
        if (page.error().is("FORBIDDEN"))
          loop.blocked = true;
        else
          drive_engine_set_last_error(loop, page.error());
        co_return had_changes;
      }
      drive_engine_service_answered(shared, loop);
      if (page->resync_required) {
        (void)drive_store_set_cursor(*shared.store, table_id, page->cursor);
        if (loop.roots_loaded)
          drive_engine_check_drives(engine, {table_id});
        else
          loop.server_check_started = false;
        had_changes = true;
        break;
      }
      // A file a folder's removal took away here is not one the user removed, when the page then reports
      // the file's item anew (the service made the folder again with it).
      std::set<std::string> taken_with_folder;
      for (std::size_t i = 0; i < page->changes.size(); ++i) {
        const Change& change = page->changes[i];
        if (taken_away_later(page->changes, i)) {
          had_changes = true;
          continue;
        }
        co_await take_in_try_renamed_away(engine, roots, table_id, change);
        auto behind = settled_later(*shared.store, roots, table_id, page->changes, i);
        if (!behind) log::warn(kEngineLogTarget, "drive: {}", behind.error().text);
        if (behind && *behind) {
          had_changes = true;
          continue;
        }
        co_await take_in_trashed_bytes(engine, roots, table_id, change);
        co_await take_in_moved_bytes(engine, roots, table_id, change);
        co_await take_in_trashed_with_folder(engine, roots, table_id, change,
                                             std::span<const Change>(page->changes).subspan(i + 1));
        auto planned = plan_change(*shared.store, *shared.host, roots, table_id, change, removing, renaming,
                                   loop.relisting ? &loop.scanned : nullptr, trash_left,
                                   std::span<const Change>(page->changes).subspan(i + 1), kept_for_removal);
        if (!planned) {
          log::warn(kEngineLogTarget, "drive: {}", planned.error().text);
          continue;
        }
        for (const SyncAction& action : *planned)
          if (std::holds_alternative<SyncAction::NewShare>(action.value)) share_seen = true;
        if (!planned->empty()) had_changes = true;
        co_await take_in_same_bytes(engine, roots, *planned);
        co_await drive_engine_poll_drive(engine, *planned, &taken_with_folder);
        gather_pending();
        for (const DriveNode& row : std::exchange(kept_for_removal, {}))
          if (auto kept = drive_store_upsert_node(*shared.store, row); !kept)
            log::warn(kEngineLogTarget, "drive: {}", kept.error().text);
      }
      if (share_seen) loop.next_roots_check_ms = 0;
      if (auto stored = drive_store_set_cursor(*shared.store, table_id, page->cursor); !stored) {
        // The changes are applied, but this computer cannot remember getting past them; the next pass reads
        // them again from the place it could remember.
        log::warn(kEngineLogTarget, "drive: couldn't keep the place in the change feed: {}",
                  stored.error().text);
        co_return had_changes;
      }
      // A page that claims more but hands back the cursor it was given would be read again forever.
      if (!page->has_more || (cursor && page->cursor == *cursor)) {
        ++loop.feed_reads[table_id];
        // What a try found at a name before this read, the read has told.
        if (auto forgot = drive_store_forget_names_taken(*shared.store, table_id); !forgot)
          log::warn(kEngineLogTarget, "drive: {}", forgot.error().text);
        break;
      }
      cursor = page->cursor;
    }
  }
  co_return had_changes;
}

}  // namespace quorvel::drive
