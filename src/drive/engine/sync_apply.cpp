#include <functional>
#include <limits>

#include <fmt/format.h>

#include "base/log.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/paths.hpp"
#include "src/drive/engine/sync.hpp"

namespace quorvel::drive {

namespace {

std::string store_text(const StoreError& error) {
  return fmt::format("state store: {}", error.text);
}

SyncResult host_result(std::string_view rel, const HostResult& done) {
  if (done) return {};
  return std::unexpected(fmt::format("{}: {}", rel, done.error()));
}

LocalExists exists_in(DriveHost& host) {
  return [&host](std::string_view rel) { return host.stat(rel).has_value(); };
}

// Another stored item sits at this path in another letter case: the service tells the two names apart, the
// Drive folder cannot. Taken as it comes, the newcomer either took the other's place (its placeholder
// removed, its row given up, the item hidden) or, moved onto it, set the other's placeholder aside as an
// edit and sent a copy of it up. The newcomer is renamed on the service under a conflict name instead; the
// feed then brings it back at a path the folder can show. Answers whether it was.
std::expected<bool, std::string> rename_case_sibling(SyncContext& context, const DriveNode& n) {
  auto row = drive_store_node_by_rel(context.store, n.rel);
  if (!row) return std::unexpected(store_text(row.error()));
  const std::optional<DriveNode>& other = *row;
  if (!other || other->rel == n.rel || (other->table_id == n.table_id && other->node_id == n.node_id))
    return false;
  auto queued = drive_store_due_jobs(context.store, std::numeric_limits<int64_t>::max(),
                                     std::numeric_limits<int64_t>::max());
  if (!queued) return std::unexpected(store_text(queued.error()));
  // A later change of the same item, before its rename went up, finds the rename queued already.
  for (const DriveJob& job : *queued)
    if (job.kind == JobKind::Move && job.node_id == n.node_id && job.table_id == n.table_id) return true;
  auto taken = [&](std::string_view rel) {
    if (context.host.stat(rel)) return true;
    for (const DriveJob& job : *queued)
      if (drive_rel_equal(job.rel, rel)) return true;
    return false;
  };
  auto kept = drive_sync_conflict_name(context.store, taken, context.label, n.rel);
  if (!kept) return std::unexpected(kept.error());
  DriveJob move = drive_job_new(JobKind::Move, *kept);
  move.node_id = n.node_id;
  move.table_id = n.table_id;
  drive_store_enqueue_job(context.store, std::vector<DriveJob>{std::move(move)});
  log::info(kEngineLogTarget, "drive: {} differs from {} only in letter case; renaming it to {}", n.rel,
            other->rel, *kept);
  return true;
}

}  // namespace

SyncResult drive_sync_ensure_folder(SyncContext& context, std::string_view rel) {
  if (rel.empty() || context.host.stat(rel)) return {};
  if (auto parent = drive_sync_ensure_folder(context, drive_path_parent(rel)); !parent) return parent;
  return host_result(rel, context.host.create_folder(rel));
}

SyncResult drive_sync_keep_local_edit(SyncContext& context, std::string_view rel, SyncOutcome& outcome) {
  auto kept = drive_sync_conflict_name(context.store, exists_in(context.host), context.label, rel);
  if (!kept) return std::unexpected(kept.error());
  if (auto moved = host_result(rel, context.host.rename(rel, *kept)); !moved) return moved;
  log::info(kEngineLogTarget, "drive: kept a local edit as {}", *kept);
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
    return !meta->is_placeholder || !meta->in_sync || (*stored)->state != NodeState::Synced;
  }
  if (!*stored) return true;
  for (const std::string& name : context.host.list_dir(rel)) {
    if (drive_is_ignored_name(name)) continue;
    auto inner = drive_sync_has_local_edits(context, drive_path_join(rel, name));
    if (!inner || *inner) return inner;
  }
  return false;
}

// A folder goes only once nothing in it is the user's: every file that is not an in-sync placeholder is moved
// out first (ignored files excepted), at any depth. An entry that cannot be examined or moved keeps the
// folder for a later check.
SyncResult drive_sync_remove_folder(SyncContext& context, std::string_view rel) {
  std::function<bool(std::string_view)> clear = [&](std::string_view folder) {
    bool all = true;
    for (const std::string& name : context.host.list_dir(folder)) {
      std::string inner = drive_path_join(folder, name);
      auto meta = context.host.stat(inner);
      if (!meta) {
        log::warn(kEngineLogTarget, "drive: kept {} because {} couldn't be examined", rel, inner);
        all = false;
      } else if (meta->is_dir) {
        all = clear(inner) && all;
      } else if (!drive_is_ignored_name(name) && !(meta->is_placeholder && meta->in_sync)) {
        auto moved = context.host.move_out(inner);
        if (moved) {
          log::info(kEngineLogTarget, "drive: kept unsynced edits of {} in {}", inner, moved->string());
        } else {
          log::warn(kEngineLogTarget, "drive: kept {} because {} couldn't be moved out: {}", rel, inner,
                    moved.error());
          all = false;
        }
      }
    }
    return all;
  };
  auto meta = context.host.stat(rel);
  if (!meta) return {};
  if (meta->is_dir && !clear(rel)) return {};
  return host_result(rel, context.host.remove(rel));
}

SyncResult drive_sync_apply_upsert(SyncContext& context, const DriveNode& n, SyncOutcome& outcome) {
  auto renamed = rename_case_sibling(context, n);
  if (!renamed) return std::unexpected(renamed.error());
  if (*renamed) return {};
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
    // only marked in sync again.
    const bool same = meta->size == n.size && meta->mtime_ms == n.mtime_ms;
    if (!meta->is_dir && !meta->in_sync && same) {
      made = host_result(n.rel, context.host.convert_to_placeholder(n.rel, record));
    } else if (!meta->is_dir && !meta->in_sync) {
      made = drive_sync_keep_local_edit(context, n.rel, outcome);
      if (made) made = host_result(n.rel, context.host.create_placeholder(n.rel, record));
    } else if (!meta->is_dir && !same) {
      made = host_result(n.rel, context.host.update_placeholder(n.rel, record, true));
    }
  } else if (meta->is_dir && n.is_dir) {
    made = host_result(n.rel, context.host.convert_to_placeholder(n.rel, record));
  } else if (!n.is_dir && drive_sync_is_foreign_placeholder(*meta, n)) {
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
  auto renamed = rename_case_sibling(context, n);
  if (!renamed) return std::unexpected(renamed.error());
  if (*renamed) return {};
  if (auto parent = drive_sync_ensure_folder(context, drive_path_parent(n.rel)); !parent) return parent;
  if (!drive_rel_equal(s.rel, n.rel) && context.host.stat(n.rel))
    if (auto kept = drive_sync_keep_local_edit(context, n.rel, outcome); !kept) return kept;
  if (!context.host.stat(s.rel)) {
    if (auto gone = drive_store_delete_subtree(context.store, s.rel); !gone)
      return std::unexpected(store_text(gone.error()));
    return drive_sync_apply_upsert(context, n, outcome);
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
  if (!*edits) {
    if (auto removed = drive_sync_remove_folder(context, r); !removed) return removed;
  } else {
    auto kept = drive_sync_conflict_name(context.store, exists_in(context.host), context.label, r);
    if (!kept) return std::unexpected(kept.error());
    if (auto moved = host_result(r, context.host.rename(r, *kept)); !moved) return moved;
    if (s.is_dir) {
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
  for (const SyncAction& action : actions) {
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
    if (!done) log::warn(kEngineLogTarget, "drive: couldn't apply a server change: {}", done.error());
  }
  return outcome;
}

}  // namespace quorvel::drive
