// The local batch and the settling of safe-save entries, run on the engine's task.

#include "base/log.hpp"
#include "src/drive/engine/engine_steps.hpp"
#include "src/drive/engine/local_plan.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/paths.hpp"

namespace quorvel::drive {
namespace {

// A change planned earlier in this batch already covers a later one of the same path, in any letter case,
// unless a rename or removal of that path or of a folder above it came in between: the path may hold another
// item by then (a log rotated, a backup kept by an editor, a new file at the old name).
bool seen_change(std::vector<std::string>& changed, const LocalEvent& event) {
  const auto* change = std::get_if<LocalChanged>(&event);
  if (!change) {
    for (const std::string& path : local_event_paths(event))
      std::erase_if(changed, [&](const std::string& seen) {
        return drive_rel_equal(seen, path) || drive_path_moved_with(seen, path, path);
      });
    return false;
  }
  for (const std::string& path : changed)
    if (drive_rel_equal(path, change->path)) return true;
  changed.push_back(change->path);
  return false;
}

bool writable_everywhere(const DriveRoots& roots, const LocalEvent& event) {
  for (const std::string& path : local_event_paths(event)) {
    if (!drive_engine_path_writable(roots, path)) {
      log::info(kLocalLogTarget,
                "drive: {} is shared with you to view only; the change stays on this computer", path);
      return false;
    }
  }
  return true;
}

// Whether a path of the event lies in the folder of what is shared with the user: until a roots check lists
// the shares, nothing there has a drive.
bool in_shares_folder(const DriveRoots& roots, const LocalEvent& event) {
  for (const RootFolder& folder : drive_roots_local_names(roots)) {
    if (roots.drives[folder.root].kind != RootKind::SharedWithMe) continue;
    for (const std::string& path : local_event_paths(event))
      if (drive_path_within(path, folder.name)) return true;
  }
  return false;
}

// The jobs that settle one expired entry: the file follows its node to the temporary name, or is trashed.
StoreResult<std::vector<DriveJob>> settle_entry(LocalPlanContext& context, const SafeSaveEntry& entry,
                                                std::span<const LocalEvent> pending, int64_t now_ms) {
  std::vector<DriveJob> jobs;
  auto node = drive_store_node_by_id(context.store, entry.table_id, entry.node_id);
  if (!node) return std::unexpected(node.error());
  if (!*node || !drive_rel_equal((*node)->rel, entry.rel)) return jobs;
  if (entry.temp_path && context.host.stat(*entry.temp_path) &&
      !drive_path_outside_roots(context.roots, *entry.temp_path)) {
    auto at_rel = drive_store_node_by_rel(context.store, entry.rel);
    if (!at_rel) return std::unexpected(at_rel.error());
    if (!*at_rel) return jobs;
    std::optional<RootMatch> root = drive_resolve_root(context.roots, *entry.temp_path);
    if (!root) return jobs;
    if (auto renamed = drive_store_rename_subtree(context.store, entry.rel, *entry.temp_path,
                                                  (*at_rel)->server_path, root->server_path);
        !renamed)
      return std::unexpected(renamed.error());
    DriveJob job = drive_job_new(JobKind::Move, *entry.temp_path);
    job.node_id = (*at_rel)->node_id;
    job.table_id = (*at_rel)->table_id;
    jobs.push_back(std::move(job));
    return jobs;
  }
  std::optional<LocalMeta> meta = context.host.stat(entry.rel);
  // A change from the service put the item back while its removal waited: the newer version stays.
  if (meta && meta->is_placeholder && meta->identity == drive_identity(entry.table_id, entry.node_id))
    return jobs;
  // So it does when the user renamed it on since and the rename is not planned yet: the rename moves it.
  // Trashed, the version the user had just renamed went with the removal, and the move found nothing.
  if (!meta) {
    std::string at = entry.rel;
    for (const LocalEvent& event : pending)
      if (const auto* rename = std::get_if<LocalRenamed>(&event)) {
        if (drive_rel_equal(at, rename->from))
          at = rename->to;
        else if (auto moved = drive_path_moved_with(at, rename->from, rename->to))
          at = std::move(*moved);
      }
    if (std::optional<LocalMeta> there = at == entry.rel ? std::nullopt : context.host.stat(at);
        there && there->is_placeholder && there->identity == drive_identity(entry.table_id, entry.node_id))
      return jobs;
  }
  // A file is back at the path whose event came late or was lost: it continues the node, as one planned in
  // time would have (and takes its name, should the letter case differ).
  if (meta && !meta->is_dir && !meta->is_placeholder)
    return drive_local_plan_changed(context, entry.rel, now_ms);
  if (auto deleted = drive_store_delete_subtree(context.store, entry.rel); !deleted)
    return std::unexpected(deleted.error());
  DriveJob job = drive_job_new(JobKind::Trash, entry.rel);
  job.node_id = (*node)->node_id;
  job.table_id = (*node)->table_id;
  jobs.push_back(std::move(job));
  return jobs;
}

// An item the engine moves may hold what no notice brought: an edit, or a new item, whose notice the watcher
// lost before the move. Its notice would name the old place, so the next batch looks at the new one: at a
// file out of sync, and at whatever has no row.
void look_again(Engine& engine, const std::string& rel) {
  DriveEngineShared& shared = *engine.shared;
  std::optional<LocalMeta> meta = shared.host->stat(rel);
  if (!meta) return;
  auto stored = drive_store_node_by_rel(*shared.store, rel);
  if (!stored) return;
  if (!*stored || (!meta->is_dir && !meta->in_sync)) {
    // While the records are relisted, an in-sync placeholder file without a row is the relist's to match,
    // as the start-up scan's notices leave it. Noticed again, it held the relist off as the user's work: a
    // copy left behind where the service had moved its item from stayed, and went up as a new file.
    if (!*stored && engine.loop.relisting && !meta->is_dir && meta->is_placeholder && meta->in_sync) return;
    engine.loop.pending_events.push_back(LocalChanged{rel});
    return;
  }
  if (!meta->is_dir) return;
  auto names = shared.host->list_dir(rel);
  if (!names) {
    log::warn(kEngineLogTarget, "drive: couldn't look through {}: {}", rel, names.error());
    return;
  }
  for (const std::string& name : *names) look_again(engine, drive_path_join(rel, name));
}

// A removal whose rows are gone from its path because a folder above it, renamed later in this batch, was
// planned at its new place already (found there by a look through a folder renamed before it): the removed
// item's rows went along, and it is planned where they are now. Planned at the old path it found no row,
// and the removed file stayed on the service with a row naming nothing here.
StoreResult<std::optional<std::string>> removed_ahead_of_its_folder(LocalPlanContext& context,
                                                                    const std::string& path) {
  auto stored = drive_store_node_by_rel(context.store, path);
  if (!stored) return std::unexpected(stored.error());
  if (*stored || context.host.stat(path)) return std::nullopt;
  std::string now_at = drive_local_path_after_batch(context, path);
  if (now_at == path || context.host.stat(now_at)) return std::nullopt;
  auto there = drive_store_node_by_rel(context.store, now_at);
  if (!there) return std::unexpected(there.error());
  if (!*there) return std::nullopt;
  return now_at;
}

// Whether the placeholder at `rel` still shows the item `seen` names, as a file or a folder as the note has
// it, and that item has no row yet. A store that cannot be read counts as one where it has none.
bool awaits_its_row(DriveEngineShared& shared, const std::string& rel, const ScannedPlaceholder& seen) {
  const std::string& identity = seen.identity;
  std::optional<LocalMeta> meta = shared.host->stat(rel);
  if (!meta || meta->is_dir != seen.is_dir || !meta->is_placeholder || meta->identity != identity)
    return false;
  auto item = drive_split_identity(identity);
  if (!item) return false;
  auto row = drive_store_node_by_id(*shared.store, item->first, item->second);
  return !row || !*row;
}

}  // namespace

void drive_engine_local_batch(Engine& engine, int64_t now_ms, bool hold_for_shares) {
  std::vector<LocalEvent> events = std::move(engine.loop.pending_events);
  engine.loop.pending_events.clear();
  DriveRoots roots = drive_engine_roots_snapshot(*engine.shared);
  LocalPlanContext context{*engine.shared->store, *engine.shared->host, roots, engine.loop.safe_saves,
                           &engine.loop.scanned};
  std::vector<std::string> changed;
  // Changes of paths already gone when planned: a folder renamed later in this batch may have taken them.
  std::vector<std::string> gone;
  for (std::size_t i = 0; i < events.size(); ++i) {
    LocalEvent& event = events[i];
    if (hold_for_shares && !engine.loop.roots_loaded && in_shares_folder(roots, event)) {
      engine.loop.held_for_shares.push_back(std::move(event));
      continue;
    }
    if (seen_change(changed, event) || !writable_everywhere(roots, event)) continue;
    if (const auto* change = std::get_if<LocalChanged>(&event); change && !context.host.stat(change->path)) {
      gone.push_back(change->path);
      continue;
    }
    context.later = std::span(events).subspan(i + 1);
    if (auto* removed = std::get_if<LocalRemoved>(&event)) {
      auto moved = removed_ahead_of_its_folder(context, removed->path);
      if (!moved) {
        drive_store_enqueue_job(context.store, std::unexpected(moved.error()));
        continue;
      }
      if (*moved) removed->path = std::move(**moved);
    }
    StoreResult<std::vector<DriveJob>> planned = std::visit(
        [&](const auto& e) -> StoreResult<std::vector<DriveJob>> {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, LocalChanged>)
            return drive_local_plan_changed(context, e.path, now_ms);
          else if constexpr (std::is_same_v<E, LocalRenamed>)
            return drive_local_plan_rename(context, e.from, e.to, now_ms);
          else
            return drive_local_plan_removed(context, e.path, now_ms);
        },
        event);
    drive_store_enqueue_job(context.store, planned);
    if (const auto* rename = std::get_if<LocalRenamed>(&event)) {
      // A file that came from outside any row (never sent up) into a folder renamed on later in this batch
      // is not at its new name any more: it goes up from wherever that folder's rename takes it.
      if (planned && planned->empty() && !context.host.stat(rename->to)) gone.push_back(rename->to);
      // Planned after the rename's own jobs, so that the folder is in its new place on the service first.
      std::erase_if(gone, [&](const std::string& path) {
        std::optional<std::string> moved = drive_path_moved_with(path, rename->from, rename->to);
        if (moved) drive_store_enqueue_job(context.store, drive_local_plan_changed(context, *moved, now_ms));
        return moved.has_value();
      });
    }
  }
  // Every item the check listed has its row by now: what the scan saw is needed no more. Items it left out
  // for their move get theirs from the listing that follows the move; until that is through, the scan is
  // all that tells what the user saw in them.
  // A file or folder moved here by its item's identity waits for its row from the feed's report of the move
  // (what the scan saw in the folder for theirs, from the listing that follows); each entry stays while its
  // placeholder still shows the item.
  const EngineLoopState& loop = engine.loop;
  if (!loop.relisting && loop.left_out_for_move.empty() && !loop.check && loop.recheck.empty())
    std::erase_if(engine.loop.scanned, [&](const auto& entry) {
      return !entry.second.moved_here || !awaits_its_row(*engine.shared, entry.first, entry.second);
    });
}

void drive_engine_release_held_for_shares(EngineLoopState& loop) {
  // They came before anything pending now.
  loop.pending_events.insert(loop.pending_events.begin(),
                             std::make_move_iterator(loop.held_for_shares.begin()),
                             std::make_move_iterator(loop.held_for_shares.end()));
  loop.held_for_shares.clear();
}

void drive_engine_follow_move(Engine& engine, std::string_view from, std::string_view to) {
  EngineLoopState& loop = engine.loop;
  auto follow = [&](std::string& path) {
    if (drive_rel_equal(path, from))
      path = std::string(to);
    else if (std::optional<std::string> moved = drive_path_moved_with(path, from, to))
      path = std::move(*moved);
  };
  for (LocalEvent& event : loop.pending_events)
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, LocalRenamed>) {
            follow(e.from);
            follow(e.to);
          } else {
            follow(e.path);
          }
        },
        event);
  for (SafeSaveEntry& entry : loop.safe_saves) {
    follow(entry.rel);
    if (entry.temp_path) follow(*entry.temp_path);
  }
  look_again(engine, std::string(to));
}

void drive_engine_safe_save_expiry(Engine& engine, int64_t now_ms) {
  std::vector<SafeSaveEntry>& entries = engine.loop.safe_saves;
  std::vector<SafeSaveEntry> settled;
  std::erase_if(entries, [&](const SafeSaveEntry& entry) {
    if (now_ms - entry.removed_at_ms <= kSafeSaveWindowMs) return false;
    settled.push_back(entry);
    return true;
  });
  if (settled.empty()) return;
  DriveRoots roots = drive_engine_roots_snapshot(*engine.shared);
  LocalPlanContext context{*engine.shared->store, *engine.shared->host, roots, entries, nullptr};
  std::vector<DriveJob> jobs;
  for (std::size_t i = 0; i < settled.size(); ++i) {
    auto planned = settle_entry(context, settled[i], engine.loop.pending_events, now_ms);
    if (!planned) {
      // What was settled before the failure is queued; the rest are tried again a window later rather than
      // forgotten, which would let the next check bring the removed files back.
      drive_store_enqueue_job(context.store, planned);
      for (std::size_t j = i; j < settled.size(); ++j) {
        settled[j].removed_at_ms = now_ms;
        entries.push_back(std::move(settled[j]));
      }
      break;
    }
    for (DriveJob& job : *planned) jobs.push_back(std::move(job));
  }
  drive_store_enqueue_job(context.store, jobs);
}

}  // namespace quorvel::drive
