#include <algorithm>
#include <functional>
#include <span>

#include <fmt/format.h>

#include "base/log.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/paths.hpp"
#include "src/drive/engine/sync.hpp"
#include "src/drive/engine/sync_create_batch.hpp"

namespace quorvel::drive {

namespace {

std::string store_text(const StoreError& error) {
  return fmt::format("state store: {}", error.text);
}

SyncResult host_result(std::string_view rel, const HostResult& done) {
  if (done) return {};
  return std::unexpected(fmt::format("{}: {}", rel, done.error()));
}

bool names_another_drive(SyncContext& context, std::string_view rel, const LocalMeta& meta) {
  auto identity = meta.identity ? drive_split_identity(*meta.identity) : std::nullopt;
  auto root = drive_resolve_root(context.roots, rel);
  return identity && root && identity->first != root->table_id;
}

LocalExists exists_in(DriveHost& host) {
  return [&host](std::string_view rel) { return host.stat(rel).has_value(); };
}

// Another stored item sits at this path in another letter case: the service tells the two names apart, the
// Drive folder cannot. Taken as it comes, the newcomer would push the other aside (its placeholder removed,
// or set aside as an edit and sent up again); renamed on the service, it would change a file for everyone
// who shares it, and a view-only folder refuses that. It is left out here, the other shown (and noted in the
// outcome, so that it comes in once the other is gone). Answers whether it was.
std::expected<bool, std::string> left_out_for_case(SyncContext& context, const DriveNode& n,
                                                   SyncOutcome& outcome) {
  auto row = drive_store_node_by_rel(context.store, n.rel);
  if (!row) return std::unexpected(store_text(row.error()));
  const std::optional<DriveNode>& other = *row;
  if (!other || other->rel == n.rel || (other->table_id == n.table_id && other->node_id == n.node_id))
    return false;
  log::info(kEngineLogTarget, "drive: left out {}: it differs from {} only in letter case", n.rel,
            other->rel);
  outcome.left_out.push_back(n);
  return true;
}

// A placeholder of its row's item with none of its data here holds nothing the user wrote: going, it loses
// nothing the service has not kept (in its trash, when it removed the item).
bool holds_only_its_rows_data(const DriveNode& row, const LocalMeta& meta) {
  return drive_holds_only_service_data(meta, drive_identity(row.table_id, row.node_id));
}

bool holds_only_its_rows_data(SyncContext& context, std::string_view rel, const LocalMeta& meta) {
  auto row = drive_store_node_by_rel(context.store, rel);
  return row && *row && holds_only_its_rows_data(**row, meta);
}

// A file whose bytes, read now, are exactly those the service lists for its item (by digest). A file that
// cannot be read all through holds bytes of its own as far as anyone knows.
bool holds_the_listed_bytes(SyncContext& context, const DriveNode& n, const LocalMeta& meta) {
  if (meta.is_dir || !meta.data_here || !n.sha256 || meta.size != n.size) return false;
  auto digest = drive_read_sha256_hex(context.host, n.rel);
  return digest && *digest == *n.sha256;
}

// A placeholder of another drive goes only where the service still keeps all it holds: its item still has a
// row, no trash of it is queued and no job waits at its path. Otherwise it may be the user's file on its way
// into this drive (moved here from the other one, its copy not yet up, its old item already in the trash):
// removed, it would be gone.
std::expected<bool, std::string> service_keeps_all_it_holds(SyncContext& context, std::string_view rel,
                                                            const LocalMeta& meta) {
  auto identity = meta.identity ? drive_split_identity(*meta.identity) : std::nullopt;
  if (!identity) return false;
  auto row = drive_store_node_by_id(context.store, identity->first, identity->second);
  if (!row) return std::unexpected(store_text(row.error()));
  if (!*row) return false;
  auto trashed = drive_store_trash_queued(context.store, identity->first, identity->second);
  if (!trashed) return std::unexpected(store_text(trashed.error()));
  if (*trashed) return false;
  auto queued = drive_store_job_queued_at(context.store, rel);
  if (!queued) return std::unexpected(store_text(queued.error()));
  return !*queued;
}

std::expected<bool, std::string> renamed_here_not_planned(SyncContext& context, std::string_view rel,
                                                          const LocalMeta& meta) {
  if (!meta.is_placeholder) return false;
  auto identity = meta.identity ? drive_split_identity(*meta.identity) : std::nullopt;
  if (!identity) return false;
  // Of another drive, it came here by a move across drives, which sends up a copy of it.
  std::optional<RootMatch> root = drive_resolve_root(context.roots, rel);
  if (!root || root->table_id != identity->first) return false;
  auto row = drive_store_node_by_id(context.store, identity->first, identity->second);
  if (!row) return std::unexpected(store_text(row.error()));
  return *row && (*row)->is_dir == meta.is_dir && !drive_rel_equal((*row)->rel, rel) &&
         !context.host.stat((*row)->rel);
}

// A new file whose commit went through with its answer lost, then removed here (or renamed away, its new
// name going up as a file of its own) before the service told of it: its item, known by no row, holds the
// bytes this computer sent from that very path, and nothing is there now. The user's removal goes up, a trash
// of that item; made here, the removed file came back. Answers whether it was.
std::expected<bool, std::string> removed_after_unanswered_upload(SyncContext& context, const DriveNode& n) {
  if (n.is_dir || !n.sha256 || context.host.stat(n.rel)) return false;
  auto stored = drive_store_node_by_id(context.store, n.table_id, n.node_id);
  if (!stored) return std::unexpected(store_text(stored.error()));
  if (*stored) return false;
  auto there = drive_store_node_by_rel(context.store, n.rel);
  if (!there) return std::unexpected(store_text(there.error()));
  if (*there) return false;
  auto sent =
      drive_store_sent_from_here(context.store, n.table_id, drive_path_normalize(n.server_path), *n.sha256);
  if (!sent) return std::unexpected(store_text(sent.error()));
  if (!*sent) return false;
  // A move of the item still waiting names it: the user took the file elsewhere here (its row may have gone
  // with a folder the service took away meanwhile). Trashed, the item was gone from under the move, and the
  // file the user kept went with it.
  auto moving = drive_store_move_queued(context.store, n.table_id, n.node_id);
  if (!moving) return std::unexpected(store_text(moving.error()));
  if (*moving) return false;
  auto queued = drive_store_trash_queued(context.store, n.table_id, n.node_id);
  if (!queued) return std::unexpected(store_text(queued.error()));
  if (!*queued) {
    DriveJob trash = drive_job_new(JobKind::Trash, n.rel);
    trash.node_id = n.node_id;
    trash.table_id = n.table_id;
    trash.expected_version = n.version;
    drive_store_enqueue_job(context.store, std::vector<DriveJob>{std::move(trash)});
    log::info(kEngineLogTarget, "drive: {} was removed here after it went up; it goes to the trash", n.rel);
  }
  return true;
}

// Items the user moved into a folder the service removed, their moves not yet up: the service holds them where
// they were, outside the folder, and its trash did not take them. They stay in the copy of the folder kept here
// with their rows, and their moves follow the rows there. Taken away with the folder's rows, files stayed on
// the service without a row, beside copies sent up as new; a folder's files went from here as placeholders in
// sync, and the folder came back at its old place. What a folder moved in holds goes with it.
SyncResult moved_in_stay(SyncContext& context, const DriveNode& folder, std::string_view kept) {
  auto rows = drive_store_list_subtree(context.store, folder.rel);
  if (!rows) return std::unexpected(store_text(rows.error()));
  const std::string kept_server =
      drive_path_join(drive_path_parent(folder.server_path), drive_path_file_name(kept));
  std::vector<std::string> stayed;
  for (const DriveNode& row : *rows) {
    if (drive_rel_equal(row.rel, folder.rel) || std::ranges::any_of(stayed, [&](const std::string& outer) {
          return drive_path_within(row.rel, outer);
        }))
      continue;
    auto moving = drive_store_move_queued(context.store, row.table_id, row.node_id);
    if (!moving) return std::unexpected(store_text(moving.error()));
    auto rel = drive_path_moved_with(row.rel, folder.rel, kept);
    auto server_path = drive_path_moved_with(row.server_path, folder.server_path, kept_server);
    if (!*moving || !rel || !server_path) continue;
    if (auto renamed =
            drive_store_rename_subtree(context.store, row.rel, *rel, row.server_path, *server_path);
        !renamed)
      return std::unexpected(store_text(renamed.error()));
    if (row.is_dir) stayed.push_back(row.rel);
  }
  return {};
}

}  // namespace

SyncResult drive_sync_ensure_folder(SyncContext& context, std::string_view rel) {
  if (rel.empty() || context.host.stat(rel)) return {};
  if (auto parent = drive_sync_ensure_folder(context, drive_path_parent(rel)); !parent) return parent;
  return host_result(rel, context.host.create_folder(rel));
}

SyncResult drive_sync_keep_local_edit(SyncContext& context, std::string_view rel, SyncOutcome& outcome) {
  // A placeholder of another drive that no one touched here, whose item the service keeps, holds nothing of
  // the user's for this drive: kept as an edit, it would be sent up into this one.
  auto meta = context.host.stat(rel);
  const bool other_drive =
      meta && meta->is_placeholder && meta->in_sync && names_another_drive(context, rel, *meta);
  auto may_go = other_drive && !meta->is_dir ? service_keeps_all_it_holds(context, rel, *meta)
                                             : std::expected<bool, std::string>(false);
  if (!may_go) return std::unexpected(may_go.error());
  if (*may_go) {
    if (auto removed = host_result(rel, context.host.remove(rel)); !removed) return removed;
    log::info(kEngineLogTarget, "drive: removed {}, a placeholder of another drive", rel);
    return {};
  }
  auto kept = drive_sync_conflict_name(context.store, exists_in(context.host), context.label, rel);
  if (!kept) return std::unexpected(kept.error());
  if (auto moved = host_result(rel, context.host.rename(rel, *kept)); !moved) return moved;
  if (other_drive && meta->is_dir) {
    log::info(kEngineLogTarget, "drive: set {} aside as {}; it belongs to another drive", rel, *kept);
    return {};
  }
  log::info(kEngineLogTarget, "drive: kept a local edit as {}", *kept);
  // A file of this drive the user renamed onto this place a moment ago, its rename not planned yet (its row
  // still at the old place, where nothing is): its rename goes on to the name it now has, a move of its item.
  // Sent up as new, it would leave its item to the rename, which found the service's file here and moved
  // that one away in its stead.
  auto renamed = renamed_here_not_planned(context, rel, *meta);
  if (!renamed) return std::unexpected(renamed.error());
  if (*renamed) {
    outcome.moved.emplace_back(std::string(rel), std::move(*kept));
    return {};
  }
  outcome.kept_copies.push_back(std::move(*kept));
  return {};
}

std::expected<bool, std::string> drive_sync_has_local_edits(SyncContext& context, std::string_view rel) {
  auto meta = context.host.stat(rel);
  if (!meta) return false;
  auto stored = drive_store_node_by_rel(context.store, rel);
  if (!stored) return std::unexpected(store_text(stored.error()));
  if (!meta->is_dir) {
    if (!*stored) return !drive_is_ignored_name(drive_path_file_name(rel));
    if (holds_only_its_rows_data(**stored, *meta)) return false;
    return !meta->is_placeholder || !meta->in_sync || (*stored)->state != NodeState::Synced;
  }
  if (!*stored) return true;
  // A folder that cannot be listed may hold anything: the question has no answer, never "nothing".
  auto names = context.host.list_dir(rel);
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    if (drive_is_ignored_name(name)) continue;
    auto inner = drive_sync_has_local_edits(context, drive_path_join(rel, name));
    if (!inner || *inner) return inner;
  }
  return false;
}

namespace {

// Takes away one listed item: an in-sync placeholder is removed, a folder once it was emptied the same way,
// a file of the user's is moved out of the Drive folder. What cannot be examined, an ignored file and what
// could not be moved stay, and keep their folder. Answers whether the item is gone; a folder that cannot be
// listed is an error.
std::expected<bool, std::string> take_away(SyncContext& context, std::string_view top, std::string_view rel,
                                          std::span<const std::string> kept = {}) {
  if (std::ranges::any_of(kept, [&](const std::string& stays) { return drive_rel_equal(rel, stays); }))
    return false;
  auto meta = context.host.stat(rel);
  if (!meta) {
    log::warn(kEngineLogTarget, "drive: kept {} because {} couldn't be examined", top, rel);
    return false;
  }
  if (meta->is_dir) {
    // A folder that is no placeholder and has no row was made here: the user's own, kept as a file of theirs
    // would be (its notice may still be on the way, so nothing planned it yet).
    if (!meta->is_placeholder && !drive_is_ignored_name(drive_path_file_name(rel))) {
      auto row = drive_store_node_by_rel(context.store, rel);
      if (!row) return std::unexpected(store_text(row.error()));
      if (!*row) return false;
    }
    auto names = context.host.list_dir(rel);
    if (!names) return std::unexpected(names.error());
    bool all = true;
    for (const std::string& name : *names) {
      auto gone = take_away(context, top, drive_path_join(rel, name), kept);
      if (!gone) return gone;
      all = *gone && all;
    }
    if (!all) return false;
  } else if (!(meta->is_placeholder && meta->in_sync) && !holds_only_its_rows_data(context, rel, *meta)) {
    if (drive_is_ignored_name(drive_path_file_name(rel))) return false;
    auto moved = context.host.move_out(rel);
    if (!moved) {
      log::warn(kEngineLogTarget, "drive: kept {} because {} couldn't be moved out: {}", top, rel,
                moved.error());
      return false;
    }
    log::info(kEngineLogTarget, "drive: kept unsynced edits of {} in {}", rel, moved->string());
    return true;
  }
  if (auto removed = host_result(rel, context.host.remove(rel)); !removed)
    return std::unexpected(removed.error());
  return true;
}

}  // namespace

SyncResult drive_sync_remove_folder(SyncContext& context, std::string_view rel) {
  if (!context.host.stat(rel)) return {};
  auto gone = take_away(context, rel, rel);
  if (!gone) return std::unexpected(gone.error());
  if (!*gone)
    log::warn(kEngineLogTarget, "drive: kept {} because it holds items that are not in Quorvel Drive", rel);
  return {};
}

SyncResult drive_sync_apply_upsert(SyncContext& context, const DriveNode& n, SyncOutcome& outcome) {
  auto left_out = left_out_for_case(context, n, outcome);
  if (!left_out) return std::unexpected(left_out.error());
  if (*left_out) return {};
  PlaceholderRecord record = drive_engine_node_placeholder(n, context.roots);
  if (auto parent = drive_sync_ensure_folder(context, drive_path_parent(n.rel)); !parent) return parent;
  auto meta = context.host.stat(n.rel);
  SyncResult made;
  if (!meta) {
    made = host_result(n.rel, context.host.create_placeholder(n.rel, record));
  } else if (meta->identity == drive_identity(n.table_id, n.node_id)) {
    // This node's placeholder without a row (a rebuilt store): its base version is lost, so content the
    // service has not seen is kept aside, and stale metadata is brought up to date. One that a rename alone
    // took out of sync still has the service's size and time (and may not even be on this computer): it is
    // only marked in sync again. One with none of its data here holds nothing of the user's either, whatever
    // version its size and time are of: it is brought up to this one.
    const bool same = meta->size == n.size && meta->mtime_ms == n.mtime_ms;
    if (!meta->is_dir && !meta->in_sync && same) {
      made = host_result(n.rel, context.host.convert_to_placeholder(n.rel, record));
    } else if (!meta->in_sync &&
               drive_holds_only_service_data(*meta, drive_identity(n.table_id, n.node_id))) {
      made = host_result(n.rel, context.host.update_placeholder(n.rel, record, true));
    } else if (!meta->is_dir && !meta->in_sync && holds_the_listed_bytes(context, n, *meta)) {
      // Out of sync by a rename here, or sent up from here and keeping the time it was written here: its
      // bytes are the item's listed ones, nothing of the user's the service lacks. Set aside, the same bytes
      // were sent up again as a new item.
      made = host_result(n.rel, context.host.convert_to_placeholder(n.rel, record));
    } else if (!meta->is_dir && !meta->in_sync) {
      made = drive_sync_keep_local_edit(context, n.rel, outcome);
      if (made) made = host_result(n.rel, context.host.create_placeholder(n.rel, record));
    } else if (!meta->is_dir && !same) {
      made = host_result(n.rel, context.host.update_placeholder(n.rel, record, true));
    }
  } else if (meta->is_dir && n.is_dir) {
    // A folder of another item the user renamed onto this place, the rename not planned yet, is that item's:
    // taken for this one, it lost its own identity, and its rename then went up as a move of this one.
    auto renamed = renamed_here_not_planned(context, n.rel, *meta);
    if (!renamed) return std::unexpected(renamed.error());
    if (*renamed) {
      made = drive_sync_keep_local_edit(context, n.rel, outcome);
      if (made) made = host_result(n.rel, context.host.create_placeholder(n.rel, record));
    } else {
      made = host_result(n.rel, context.host.convert_to_placeholder(n.rel, record));
    }
  } else if (!n.is_dir && drive_sync_is_foreign_placeholder(*meta, n) &&
             !names_another_drive(context, n.rel, *meta)) {
    made = host_result(n.rel, context.host.remove(n.rel));
    if (made) made = host_result(n.rel, context.host.create_placeholder(n.rel, record));
  } else {
    made = drive_sync_keep_local_edit(context, n.rel, outcome);
    if (made) made = host_result(n.rel, context.host.create_placeholder(n.rel, record));
  }
  if (!made) return made;
  DriveNode row = n;
  row.state = NodeState::Synced;
  if (auto written = drive_store_upsert_node(context.store, row); !written)
    return std::unexpected(store_text(written.error()));
  return {};
}

SyncResult drive_sync_apply_update(SyncContext& context, const DriveNode& n, bool changed,
                                   SyncOutcome& outcome) {
  auto stored = drive_store_node_by_id(context.store, n.table_id, n.node_id);
  if (!stored) return std::unexpected(store_text(stored.error()));
  if (!*stored) return drive_sync_apply_upsert(context, n, outcome);
  auto meta = context.host.stat(n.rel);
  if (!meta) return drive_sync_apply_upsert(context, n, outcome);
  DriveNode row = n;
  if (!changed) {
    row.state = (*stored)->state;  // an edit in flight stays as it is
  } else {
    PlaceholderRecord record = drive_engine_node_placeholder(n, context.roots);
    bool replaceable = false;
    if ((*stored)->state == NodeState::Synced) {
      auto again = context.host.stat(n.rel);
      replaceable = !again || again->is_dir || (again->is_placeholder && again->in_sync);
    }
    SyncResult done = replaceable ? host_result(n.rel, context.host.update_placeholder(n.rel, record, true))
                                  : drive_sync_keep_local_edit(context, n.rel, outcome);
    if (done && !replaceable) done = host_result(n.rel, context.host.create_placeholder(n.rel, record));
    if (!done) return done;
    row.state = NodeState::Synced;
  }
  if (auto written = drive_store_upsert_node(context.store, row); !written)
    return std::unexpected(store_text(written.error()));
  return {};
}

SyncResult drive_sync_apply_move(SyncContext& context, const DriveNode& n, bool changed,
                                 SyncOutcome& outcome) {
  auto stored = drive_store_node_by_id(context.store, n.table_id, n.node_id);
  if (!stored) return std::unexpected(store_text(stored.error()));
  if (!*stored) return drive_sync_apply_upsert(context, n, outcome);
  const DriveNode s = **stored;
  if (s.rel == n.rel) return drive_sync_apply_update(context, n, changed, outcome);
  auto left_out = left_out_for_case(context, n, outcome);
  if (!left_out) return std::unexpected(left_out.error());
  // Left out at its new name, the item leaves view as if moved out of it: its row must not keep naming a
  // service path the item left, and its file here goes (set aside when it holds unsent edits).
  if (*left_out) return drive_sync_apply_remove(context, s, outcome);
  if (auto parent = drive_sync_ensure_folder(context, drive_path_parent(n.rel)); !parent) return parent;
  if (auto there = drive_rel_equal(s.rel, n.rel) ? std::nullopt : context.host.stat(n.rel)) {
    // The node itself is already there: the rename reached the disk and its row did not (a stop between
    // the two, or a listing page whose transaction did not commit). Only the rows follow.
    const std::string identity = drive_identity(n.table_id, n.node_id);
    auto left = context.host.stat(s.rel);
    // A second placeholder of the node at the old place (a listing made it again there while the rename
    // here was on its way up) holds nothing of the user's when in sync or without data: it goes. Left, the
    // renamed placeholder was set aside as an edit it does not hold.
    if (there->identity == identity && !there->is_dir && left && left->identity == identity &&
        !left->is_dir &&
        ((left->is_placeholder && left->in_sync) || drive_holds_only_service_data(*left, identity))) {
      if (auto removed = host_result(s.rel, context.host.remove(s.rel)); !removed) return removed;
      left.reset();
    }
    if (there->identity == identity && !(left && left->identity == identity)) {
      if (auto renamed =
              drive_store_rename_subtree(context.store, s.rel, n.rel, s.server_path, n.server_path);
          !renamed)
        return std::unexpected(store_text(renamed.error()));
      return drive_sync_apply_update(context, n, changed, outcome);
    }
    if (auto kept = drive_sync_keep_local_edit(context, n.rel, outcome); !kept) return kept;
  }
  if (!context.host.stat(s.rel)) {
    if (auto gone = drive_store_delete_subtree(context.store, s.rel); !gone)
      return std::unexpected(store_text(gone.error()));
    // Nothing here moves with the folder (the user removed its old place): made anew at its new place, it is
    // listed, as a folder that comes into view is. Its rows went with the old place, and without a listing
    // what it holds stayed on the service without a row.
    if (auto made = drive_sync_apply_upsert(context, n, outcome); !made || !n.is_dir) return made;
    outcome.folders_to_list.emplace_back(n.table_id, n.server_path);
    return {};
  }
  if (auto moved = host_result(s.rel, context.host.rename(s.rel, n.rel)); !moved) return moved;
  outcome.moved.emplace_back(s.rel, n.rel);
  if (auto renamed = drive_store_rename_subtree(context.store, s.rel, n.rel, s.server_path, n.server_path);
      !renamed)
    return std::unexpected(store_text(renamed.error()));
  return drive_sync_apply_update(context, n, changed, outcome);
}

SyncResult drive_sync_apply_remove(SyncContext& context, const DriveNode& node, SyncOutcome& outcome) {
  auto stored = drive_store_node_by_id(context.store, node.table_id, node.node_id);
  if (!stored) return std::unexpected(store_text(stored.error()));
  if (!*stored) return {};
  const DriveNode s = **stored;
  const std::string& r = s.rel;
  auto edits = drive_sync_has_local_edits(context, r);
  if (!edits) return std::unexpected(edits.error());
  // Items the user moved into the folder, their moves not up yet: the service holds them elsewhere, and its
  // trash did not take them. They stay where the user put them, with their rows, and so does the folder
  // around them: the move, finding no folder there on the service, makes it again at its path. Taken away
  // with the folder, the moved item's placeholder went and its move was dropped, its item left on the
  // service where it was, and what the service then put into it never reached the place the user gave it.
  std::vector<std::string> moved_in;
  std::vector<DriveNode> below;  // the rows at and below the folder, before it goes
  if (!*edits && s.is_dir) {
    auto rows = drive_store_list_subtree(context.store, r);
    if (!rows) return std::unexpected(store_text(rows.error()));
    below = std::move(*rows);
    for (const DriveNode& row : below) {
      if (drive_rel_equal(row.rel, r) || !context.host.stat(row.rel)) continue;
      auto moving = drive_store_move_queued(context.store, row.table_id, row.node_id);
      if (!moving) return std::unexpected(store_text(moving.error()));
      if (*moving) moved_in.push_back(row.rel);
    }
    if (!moved_in.empty()) {
      if (auto gone = take_away(context, r, r, moved_in); !gone) return std::unexpected(gone.error());
      for (const DriveNode& row : below) {
        if (std::ranges::any_of(moved_in, [&](const std::string& in) { return drive_path_within(row.rel, in); }))
          continue;
        if (auto dropped = drive_store_delete_node(context.store, row.table_id, row.node_id); !dropped)
          return std::unexpected(store_text(dropped.error()));
      }
      return {};
    }
  }
  if (!*edits) {
    if (auto removed = drive_sync_remove_folder(context, r); !removed) return removed;
    if (context.taken_with_folder)
      for (const DriveNode& row : below)
        if (!row.is_dir && !context.host.stat(row.rel)) context.taken_with_folder->insert(row.rel);
  } else {
    auto kept = drive_sync_conflict_name(context.store, exists_in(context.host), context.label, r);
    if (!kept) return std::unexpected(kept.error());
    if (auto moved = host_result(r, context.host.rename(r, *kept)); !moved) return moved;
    // A copy kept earlier in the folder (of a folder below it the service removed too, inside one the user
    // moved in) moved with it; made at its old name, which was gone, what it held never went up.
    for (std::string& copy : outcome.kept_copies)
      if (auto along = drive_path_moved_with(copy, r, *kept)) copy = std::move(*along);
    if (auto followed = drive_store_follow_mkdirs_below(context.store, r, *kept); !followed)
      return std::unexpected(store_text(followed.error()));
    if (s.is_dir) {
      if (auto stayed = moved_in_stay(context, s, *kept); !stayed) return stayed;
      auto rows = drive_store_list_subtree(context.store, r);
      if (!rows) return std::unexpected(store_text(rows.error()));
      std::string prefix = r + "/";
      for (const DriveNode& row : *rows) {
        if (row.is_dir || row.state != NodeState::Synced || !row.rel.starts_with(prefix)) continue;
        std::string counterpart = drive_path_join(*kept, std::string_view(row.rel).substr(prefix.size()));
        auto meta = context.host.stat(counterpart);
        if (meta && meta->is_placeholder && meta->in_sync && !meta->is_dir) context.host.remove(counterpart);
      }
    }
    log::info(kEngineLogTarget, "drive: {} was removed on the server; kept local edits as {}", r, *kept);
    outcome.kept_copies.push_back(*kept);
  }
  if (auto gone = drive_store_delete_subtree(context.store, r); !gone)
    return std::unexpected(store_text(gone.error()));
  return {};
}

SyncOutcome drive_sync_apply_actions(SyncContext& context, const std::vector<SyncAction>& actions) {
  SyncOutcome outcome;
  SyncCreateBatch created(context, outcome.unapplied);
  // Noted uploads are rare: one look spares a look per item of a large listing.
  std::optional<bool> any_sent;
  for (const SyncAction& action : actions) {
    if (const auto* create = std::get_if<SyncAction::CreateItem>(&action.value)) {
      if (!any_sent) any_sent = drive_store_any_sent(context.store).value_or(true);
      // A file this computer itself took away with its folder, a moment ago, was not removed by the user.
      const bool taken_here =
          context.taken_with_folder && context.taken_with_folder->contains(create->node.rel);
      auto removed = *any_sent && !taken_here ? removed_after_unanswered_upload(context, create->node)
                                              : std::expected<bool, std::string>(false);
      if (!removed) {
        log::warn(kEngineLogTarget, "drive: couldn't apply a server change: {}", removed.error());
        outcome.unapplied.push_back(create->node.table_id);
        continue;
      }
      if (*removed) continue;
      if (created.take(create->node)) continue;
    }
    created.flush();
    SyncResult done = std::visit(
        [&](const auto& a) -> SyncResult {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, SyncAction::CreateItem>)
            return drive_sync_apply_upsert(context, a.node, outcome);
          else if constexpr (std::is_same_v<A, SyncAction::UpdateItem>)
            return drive_sync_apply_update(context, a.node, a.content_changed, outcome);
          else if constexpr (std::is_same_v<A, SyncAction::MoveItem>)
            return drive_sync_apply_move(context, a.node, a.content_changed, outcome);
          else if constexpr (std::is_same_v<A, SyncAction::RemoveItem>)
            return drive_sync_apply_remove(context, a.node, outcome);
          else if constexpr (std::is_same_v<A, SyncAction::ListFolder>)
            outcome.folders_to_list.emplace_back(a.table_id, a.server_path);
          else
            outcome.new_share = true;
          return {};
        },
        action.value);
    if (!done) {
      log::warn(kEngineLogTarget, "drive: couldn't apply a server change: {}", done.error());
      std::string table = std::visit(
          [](const auto& a) -> std::string {
            if constexpr (requires { a.node; })
              return a.node.table_id;
            else if constexpr (requires { a.table_id; })
              return a.table_id;
            else
              return {};
          },
          action.value);
      if (!table.empty()) outcome.unapplied.push_back(std::move(table));
    }
  }
  created.flush();
  return outcome;
}

}  // namespace quorvel::drive
