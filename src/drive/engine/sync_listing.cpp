#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/paths.hpp"
#include "src/drive/engine/sync.hpp"

namespace quorvel::drive {

namespace {
// A placeholder of another drive's item sits here only because it was moved here on this computer, and the
// move has not reached the service yet: it is the user's, not a leftover of this drive.
bool moved_from_another_drive(const DriveRoots& roots, std::string_view rel, const LocalMeta& meta) {
  if (!meta.identity) return false;
  auto identity = drive_split_identity(*meta.identity);
  auto root = drive_resolve_root(roots, rel);
  return identity && root && identity->first != root->table_id;
}
}  // namespace

std::expected<bool, std::string> drive_sync_has_local_only_content(DriveHost& host, std::string_view rel) {
  auto meta = host.stat(rel);
  if (!meta) return false;
  if (!meta->is_dir)
    return !drive_is_ignored_name(drive_path_file_name(rel)) && !(meta->is_placeholder && meta->in_sync);
  // A folder that is no placeholder was made here, empty or not: the user's own, as a file would be.
  if (!meta->is_placeholder) return !drive_is_ignored_name(drive_path_file_name(rel));
  auto names = host.list_dir(rel);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    auto inner = drive_sync_has_local_only_content(host, drive_path_join(rel, name));
    if (!inner || *inner) return inner;
  }
  return false;
}

SyncResult drive_sync_keep_unsynced_edits(SyncContext& context, std::string_view rel) {
  auto meta = context.host.stat(rel);
  if (!meta) return {};
  if (meta->is_dir) {
    auto names = context.host.list_dir(rel);
    if (!names) return std::unexpected(names.error());
    for (const std::string& name : *names) {
      if (drive_is_ignored_name(name)) continue;
      if (auto inner = drive_sync_keep_unsynced_edits(context, drive_path_join(rel, name)); !inner)
        return inner;
    }
    return {};
  }
  if (drive_is_ignored_name(drive_path_file_name(rel))) return {};
  if (meta->is_placeholder && meta->in_sync) {
    auto stored = drive_store_node_by_rel(context.store, rel);
    if (!stored) return std::unexpected(fmt::format("state store: {}", stored.error().text));
    if (!*stored || (*stored)->state == NodeState::Synced) return {};
  }
  auto moved = context.host.move_out(rel);
  if (!moved) return std::unexpected(fmt::format("{}: {}", rel, moved.error()));
  log::info(kEngineLogTarget, "drive: kept unsynced edits of {} in {}", rel, moved->string());
  return {};
}

namespace {
// Inside a folder kept for the user's own files: an in-sync placeholder of an item whose row, and local
// place, are elsewhere is a copy left behind where the item used to be (the service moved it while this
// computer could not follow). It holds nothing of the user's; kept, it would stay there untracked. So is one
// of an item that a complete listing of its drive no longer showed (trashed with the folder before this
// computer heard of it): kept, it went up as a new file, the trashed item back on the service.
SyncResult remove_left_behind(SyncContext& context, std::string_view folder,
                              const std::vector<std::string>& busy, const ListedIds* listed) {
  auto names = context.host.list_dir(folder);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    if (drive_is_ignored_name(name)) continue;
    std::string p = drive_path_join(folder, name);
    auto meta = context.host.stat(p);
    if (!meta || drive_sync_related_to_any(p, busy)) continue;
    bool copy = false;
    if (meta->is_placeholder && meta->in_sync && meta->identity)
      if (auto id = drive_split_identity(*meta->identity)) {
        auto known = drive_store_node_by_id(context.store, id->first, id->second);
        if (!known) return std::unexpected(fmt::format("state store: {}", known.error().text));
        copy = *known && !drive_rel_equal((*known)->rel, p) && context.host.stat((*known)->rel);
        if (!*known && listed)
          if (auto drive = listed->find(id->first); drive != listed->end())
            copy = !drive->second.contains(id->second);
      }
    if (copy && meta->is_dir) {
      auto own = drive_sync_has_local_only_content(context.host, p);
      if (!own) return std::unexpected(own.error());
      copy = !*own;
    }
    if (copy) {
      if (auto removed = drive_sync_remove_folder(context, p); !removed) return removed;
      log::info(kEngineLogTarget, "drive: removed {}, which no longer matches anything in Quorvel Drive", p);
    } else if (meta->is_dir) {
      if (auto inner = remove_left_behind(context, p, busy, listed); !inner) return inner;
    }
  }
  return {};
}

// Nothing at the node's path, or the start-up scan saw the node's own placeholder there and it is no
// longer what the path holds, or the path holds the placeholder of another item: one the user renamed there,
// whose rename, finding no row, moves its own item there. Taken over by this node, a renamed folder named
// the listed item, and what it held went up as new beside the originals left at the old place.
bool replaced_since_scan(DriveHost& host, const std::map<std::string, ScannedPlaceholder>* scanned,
                         const DriveNode& n) {
  std::optional<LocalMeta> meta = host.stat(n.rel);
  if (!meta) return true;
  const std::string identity = drive_identity(n.table_id, n.node_id);
  if (meta->is_placeholder && meta->identity && *meta->identity != identity) return true;
  if (!scanned) return false;
  auto seen = scanned->find(n.rel);
  return seen != scanned->end() && seen->second.identity == identity &&
         !(meta->is_placeholder && meta->identity == identity);
}

// Work for a path below that holds nothing here any more (a removal, a rename away) is done without the
// folder: an empty placeholder folder without a row is not kept for it. Kept, a placeholder of an item now
// shown elsewhere stayed here without a row.
StoreResult<bool> held_for_work(SyncContext& context, std::string_view p, const LocalMeta& meta,
                                const std::vector<std::string>& busy) {
  if (!drive_sync_related_to_any(p, busy)) return false;
  if (!meta.is_dir || !meta.is_placeholder || !meta.in_sync || drive_sync_any_at_or_above(p, busy) ||
      std::ranges::any_of(busy, [&](const std::string& path) {
        return drive_sync_paths_related(p, path) && context.host.stat(path);
      }))
    return true;
  auto stored = drive_store_node_by_rel(context.store, p);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return true;
  auto own = drive_sync_has_local_only_content(context.host, p);
  return !own || *own;  // unread, it is kept
}

}  // namespace

SyncResult drive_sync_remove_unmatched(SyncContext& context, std::string_view folder,
                                       const std::vector<std::string>& busy, SyncOutcome& outcome,
                                       const ListedIds* listed, const std::unordered_set<std::string>* rows) {
  auto names = context.host.list_dir(folder);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    if (drive_is_ignored_name(name)) continue;
    std::string p = drive_path_join(folder, name);
    auto meta = context.host.stat(p);
    if (!meta) continue;
    auto held = held_for_work(context, p, *meta, busy);
    if (!held) return std::unexpected(fmt::format("state store: {}", held.error().text));
    if (*held) {
      // Every busy path related to the folder lies below it: the folder stays for that work, but what else
      // it holds is no one's work.
      if (meta->is_dir && !drive_sync_any_at_or_above(p, busy))
        if (auto inner = drive_sync_remove_unmatched(context, p, busy, outcome, listed, rows); !inner)
          return inner;
      continue;
    }
    bool stored = rows && rows->contains(base::ascii_lower(p));
    if (!stored) {
      auto row = drive_store_node_by_rel(context.store, p);
      if (!row) return std::unexpected(fmt::format("state store: {}", row.error().text));
      stored = row->has_value();
    }
    if (!stored) {
      if (!meta->is_placeholder || !meta->in_sync) continue;
      if (moved_from_another_drive(context.roots, p, *meta)) continue;
      auto own = meta->is_dir ? drive_sync_has_local_only_content(context.host, p) : false;
      if (!own) return std::unexpected(own.error());
      if (*own) {
        if (auto tidied = remove_left_behind(context, p, busy, listed); !tidied) return tidied;
        outcome.kept_copies.push_back(p);
        continue;
      }
      if (auto removed = drive_sync_remove_folder(context, p); !removed) return removed;
      log::info(kEngineLogTarget, "drive: removed {}, which no longer matches anything in Quorvel Drive", p);
    } else if (meta->is_dir) {
      if (auto inner = drive_sync_remove_unmatched(context, p, busy, outcome, listed, rows); !inner)
        return inner;
    }
  }
  return {};
}

namespace {

// A file saved here before the records were rebuilt, whose upload onto its item waits at the item's path,
// and the service still at the version the edit started from: the item's row is written as it stood before,
// edited here, and the upload sends the edit. Taken in as new, the saved file was set aside as a conflicting
// copy and the version the user saved over came back at its name. A newer version from the service meanwhile
// is a conflict like any other, which the upload meets and keeps; but it may be this very edit, sent before
// the reset with its answer lost: the conflict's look at the item finds the file's own bytes there and only
// marks it in sync. Set aside here, the saved bytes stood twice, once at the item and once as the conflicting
// copy. The row keeps the version the edit started from, its digest unknown: an upload planned again from a
// row at the newer version sent the file over it without a conflict, and the service's edit was lost.
// A file none of whose data is here (renamed while dehydrated, which takes it out of sync) holds no edit:
// the upload waiting there only follows the rename, and the item is taken in as listed.
StoreResult<bool> resume_saved_edit(DriveStore& store, DriveHost& host, const DriveNode& n) {
  if (n.is_dir) return false;
  std::optional<LocalMeta> meta = host.stat(n.rel);
  if (!meta || meta->is_dir || (meta->is_placeholder && meta->in_sync) ||
      drive_holds_only_service_data(*meta, drive_identity(n.table_id, n.node_id)))
    return false;
  auto uploads = drive_store_item_uploads_at(store, n.rel);
  if (!uploads) return std::unexpected(uploads.error());
  for (const DriveJob& upload : *uploads) {
    if (upload.table_id != n.table_id || upload.node_id != n.node_id || !upload.expected_version ||
        (upload.expected_version != n.version && !n.sha256))
      continue;
    DriveNode edited = n;
    edited.state = NodeState::Modified;
    if (upload.expected_version != n.version) {
      edited.version = upload.expected_version;
      edited.sha256.reset();
    }
    if (auto written = drive_store_upsert_node(store, edited); !written) return std::unexpected(written.error());
    return true;
  }
  return false;
}

// A folder the relist lists at a place other than where its placeholder stands here, the placeholder the
// start-up scan saw, nothing at the listed place (the service moved the folder before this computer heard of
// it). The records were rebuilt, so no row names the placeholder's place. Made anew at the listed place, the
// folder took what the service holds there item by item, and the placeholder stayed behind with what the user
// keeps in it, taken over by whatever the service lists at its place: the user's own items and edits in it
// were left apart from their folder. The placeholder moves with all it holds, as it would with a row. One
// carried by another such move is where it belongs once that is done.
struct PlaceholderMove {
  std::string node_id;
  std::string from;
  std::string to;
};

StoreResult<std::vector<PlaceholderMove>> placeholders_to_move(
    DriveStore& store, DriveHost& host, const std::vector<std::string>& busy,
    const std::map<std::string, ScannedPlaceholder>* scanned,
    const std::vector<std::pair<DriveNode, std::optional<DriveNode>>>& listed) {
  std::vector<PlaceholderMove> moves;
  if (!scanned) return moves;
  std::map<std::string, std::string> folders;  // identity -> where the scan saw its placeholder
  for (const auto& [rel, seen] : *scanned)
    if (seen.is_dir) folders.emplace(seen.identity, rel);
  if (folders.empty()) return moves;
  for (const auto& [n, stored] : listed) {
    if (stored || !n.is_dir) continue;
    const std::string identity = drive_identity(n.table_id, n.node_id);
    auto seen = folders.find(identity);
    if (seen == folders.end()) continue;
    const std::string& from = seen->second;
    if (drive_sync_paths_related(from, n.rel) || drive_sync_related_to_any(from, busy) ||
        drive_sync_related_to_any(n.rel, busy) || host.stat(n.rel))
      continue;
    std::optional<LocalMeta> meta = host.stat(from);
    if (!meta || !meta->is_dir || !meta->is_placeholder || meta->identity != identity) continue;
    auto rows = drive_store_list_subtree(store, from);
    if (!rows) return std::unexpected(rows.error());
    if (!rows->empty()) continue;
    moves.push_back({n.node_id, from, n.rel});
  }
  std::erase_if(moves, [&](const PlaceholderMove& move) {
    return std::ranges::any_of(moves, [&](const PlaceholderMove& outer) {
      auto carried = drive_path_moved_with(move.from, outer.from, outer.to);
      return &outer != &move && carried && drive_rel_equal(*carried, move.to);
    });
  });
  return moves;
}

}  // namespace

StoreResult<std::vector<SyncAction>> drive_engine_merge_listing(
    std::map<std::string, std::set<std::string>>& seen, DriveStore& store, DriveHost& host,
    const DriveRoots& roots, const std::vector<std::string>& busy, std::string_view table_id,
    const std::vector<RemoteNode>& items, const std::map<std::string, ScannedPlaceholder>* scanned,
    std::vector<DriveNode>* unrecorded, const std::vector<std::string>& renamed_from, bool* held_known) {
  std::vector<SyncAction> actions;
  std::vector<std::pair<DriveNode, std::optional<DriveNode>>> listed;
  // An item the store does not know whose move, planned before the records were rebuilt, still waits: the
  // listing gives the place it is leaving. Made there with all it holds, it stood here twice (at the place
  // the user gave it too), and the move's echo set the user's own folder aside. It comes in from that echo,
  // what it holds from a listing once the move is done.
  std::vector<std::string> moving;
  // One look at the queue spares a look per item when no move waits, as on a first listing.
  auto moves = drive_store_job_counts(store, JobKind::Move);
  if (!moves) return std::unexpected(moves.error());
  // The same for an item whose placeholder the start-up scan saw at a place the user has renamed it away
  // from since, while the service moved it elsewhere: its placeholder is where the user put it, and the
  // rename, finding no row, moves the item there by its placeholder. Made at the place listed, it stood here
  // twice, and the rename sent the user's folder up as a new one beside it, its placeholders with no row.
  std::map<std::string, std::string> renamed_away;
  if (scanned && !renamed_from.empty())
    for (const auto& [rel, seen_there] : *scanned)
      if (drive_sync_any_at_or_above(rel, renamed_from)) renamed_away.emplace(seen_there.identity, rel);
  // An item the store does not know whose trash waits (the user removed it before the records were rebuilt)
  // is left out too, with all it holds: made again, at a place the service gave it meanwhile, it stood there
  // until its trash's echo took it away, with whatever the user did to it since.
  std::vector<std::string> trashing;
  auto trashes = drive_store_job_counts(store, JobKind::Trash);
  if (!trashes) return std::unexpected(trashes.error());
  auto uploads = drive_store_job_counts(store, JobKind::Upload);
  if (!uploads) return std::unexpected(uploads.error());
  for (const RemoteNode& item : items) {
    auto n = drive_engine_node_from_remote(roots, table_id, item);
    if (!n) continue;
    seen[std::string(table_id)].insert(n->node_id);
    auto stored = drive_store_node_by_id(store, table_id, n->node_id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored && *moves > 0) {
      auto queued = drive_store_move_queued(store, table_id, n->node_id);
      if (!queued) return std::unexpected(queued.error());
      if (*queued) moving.push_back(n->rel);
    }
    if (!*stored && *trashes > 0) {
      auto queued = drive_store_trash_queued(store, table_id, n->node_id);
      if (!queued) return std::unexpected(queued.error());
      if (*queued) trashing.push_back(n->rel);
    }
    if (!*stored && *uploads > 0) {
      auto resumed = resume_saved_edit(store, host, *n);
      if (!resumed) return std::unexpected(resumed.error());
      if (*resumed) continue;
    }
    if (!*stored && !renamed_away.empty())
      if (auto was = renamed_away.find(drive_identity(table_id, n->node_id));
          was != renamed_away.end() && !drive_rel_equal(was->second, n->rel) && !host.stat(n->rel))
        moving.push_back(n->rel);
    listed.emplace_back(std::move(*n), std::move(*stored));
  }
  // A folder that pending work keeps at the place its row gives it, which is not where the listing puts it
  // (the user moved it, and the move has not gone up yet): what the listing shows in it without a row belongs
  // in the folder where it is here, not at the place the service still gives it. Made there, it stood in
  // folders made anew at the old place, which no row named. It is left out like its folder, and the drive is
  // listed again once the work is through.
  std::vector<std::string> held_apart;
  for (const auto& [n, stored] : listed)
    if (stored && n.is_dir && !drive_rel_equal(stored->rel, n.rel) &&
        drive_sync_related_to_any(stored->rel, busy))
      held_apart.push_back(n.rel);
  auto placeholder_moves = placeholders_to_move(store, host, busy, scanned, listed);
  if (!placeholder_moves) return std::unexpected(placeholder_moves.error());
  // Applied first: an item the listing shows at the place a placeholder leaves takes that place only then.
  std::vector<SyncAction> moved_first;
  for (const auto& [n, stored] : listed) {
    if (!stored && drive_sync_any_at_or_above(n.rel, trashing)) continue;
    if (!stored && !held_apart.empty() && drive_sync_any_at_or_above(n.rel, held_apart)) {
      if (unrecorded) unrecorded->push_back(n);
      continue;
    }
    if (!stored && drive_sync_any_at_or_above(n.rel, moving)) {
      if (unrecorded && std::ranges::find(moving, n.rel) != moving.end()) unrecorded->push_back(n);
      continue;
    }
    // Pending work keeps a known item as it is. An item the store does not know (the records were rebuilt)
    // is still taken in when something is at its path here: the merge sets local content aside before it
    // overwrites anything, while left out the item never got a row again (its creation lies before the
    // cursor, and no other check comes). Where nothing is at its path, a rename or removal from there waits
    // to go up: taking it in would make it again. So does one whose placeholder the start-up scan saw at
    // its path and something else holds now (the file removed and saved anew, renamed away): taken in, the
    // old item came back there and the user's file was set aside.
    if (drive_sync_related_to_any(stored ? stored->rel : n.rel, busy) &&
        (stored || replaced_since_scan(host, scanned, n))) {
      if (!stored && unrecorded) unrecorded->push_back(n);
      continue;
    }
    // So does a known item the service moved to a place pending work touches (into a folder the user renamed
    // away a moment ago): moved here, it made that folder again at its old name, and the rename, planned
    // after, took the item's row to the new name with nothing there.
    if (stored && drive_sync_related_to_any(n.rel, busy)) {
      if (held_known) *held_known = true;
      continue;
    }
    if (auto move = std::ranges::find(*placeholder_moves, n.node_id, &PlaceholderMove::node_id);
        !stored && move != placeholder_moves->end()) {
      // The row names the placeholder where it stands; the move takes it, and the rows below, to the listing's
      // place.
      DriveNode here = n;
      here.rel = move->from;
      if (auto written = drive_store_upsert_node(store, here); !written) return std::unexpected(written.error());
      moved_first.push_back({SyncAction::MoveItem{n, false}});
      continue;
    }
    std::vector<SyncAction> planned = drive_engine_plan_against(stored, n, false);
    if (planned.empty()) {
      auto meta = host.stat(n.rel);
      if (!meta)
        planned.push_back({SyncAction::CreateItem{n}});
      else if (drive_sync_is_foreign_placeholder(*meta, n))
        planned.push_back({SyncAction::UpdateItem{n, true}});
    }
    for (SyncAction& action : planned) actions.push_back(std::move(action));
  }
  drive_sync_order_by_depth(actions);
  drive_sync_order_by_depth(moved_first);
  actions.insert(actions.begin(), std::make_move_iterator(moved_first.begin()),
                 std::make_move_iterator(moved_first.end()));
  return actions;
}

}  // namespace quorvel::drive
