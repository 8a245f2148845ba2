#include "src/drive/engine/local_plan.hpp"

#include <algorithm>
#include <set>

#include "base/log.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/paths.hpp"

namespace quorvel::drive {
namespace {

DriveJob job_for_node(JobKind kind, std::string rel, const DriveNode& node) {
  DriveJob job = drive_job_new(kind, std::move(rel));
  job.node_id = node.node_id;
  job.table_id = node.table_id;
  return job;
}

DriveJob new_item_job(std::string rel, bool is_dir) {
  return drive_job_new(is_dir ? JobKind::Mkdir : JobKind::Upload, std::move(rel));
}

// The records were rebuilt while the user renamed an item: the server check left it out (its paths were
// busy), so no row names its old place. Its placeholder still names the item; planned as new, it went up a
// second time and the item stayed at its old place on the service, without a row. It moves instead, and the
// feed's report of the move brings its row (and, for a folder, its contents'). `shown_at` is where the
// placeholder stands now: `to`, unless a folder above it is renamed on later in this batch. `seen` holds what
// the start-up scan saw below a folder, by the paths the rename gave them.
StoreResult<std::optional<DriveJob>> forgotten_item_moved(
    LocalPlanContext& context, std::string_view from, std::string_view to, std::string_view shown_at,
    const std::map<std::string, ScannedPlaceholder>& seen = {}) {
  std::optional<LocalMeta> meta = context.host.stat(shown_at);
  if (!meta || !meta->is_placeholder || !meta->identity) return std::nullopt;
  auto identity = drive_split_identity(*meta->identity);
  if (!identity) return std::nullopt;
  std::optional<RootMatch> source = drive_resolve_root(context.roots, from);
  std::optional<RootMatch> target;
  if (!drive_path_outside_roots(context.roots, to)) target = drive_resolve_root(context.roots, to);
  if (!source || !target || source->table_id != identity->first || target->table_id != identity->first)
    return std::nullopt;
  auto known = drive_store_node_by_id(context.store, identity->first, identity->second);
  if (!known) return std::unexpected(known.error());
  if (*known) return std::nullopt;
  // Until the feed reports the move, nothing else tells which item the file here shows: a removal of it
  // meanwhile finds no row there. Unnoted, the removal took nothing, and the move's report brought it back.
  // So for a folder: its removal took only the rows shown in it since, each on its own, and left the folder's
  // item on the service, where it kept the name a later rename of this batch gave another folder.
  if (context.scanned) {
    auto [entry, made] = context.scanned->try_emplace(std::string(shown_at));
    if (made || entry->second.identity != *meta->identity || entry->second.is_dir != meta->is_dir) {
      entry->second =
          ScannedPlaceholder{*meta->identity, meta->is_dir, meta->is_dir ? 0 : meta->size, meta->mtime_ms, {}, {}};
      entry->second.in_sync = meta->in_sync;
    }
    entry->second.moved_here = true;
  }
  // So for what the scan saw in a folder: the rename took those entries along, and its files stood in the
  // folder without a row or a note. The folder's trash took them for what the service put there since and
  // moved them out, and the removed files came back. They are noted where the folder stands now, the files
  // with the bytes the scan found.
  if (context.scanned && meta->is_dir)
    for (const auto& [rel, entry] : seen)
      if (std::optional<std::string> at = drive_path_moved_with(rel, to, shown_at)) {
        ScannedPlaceholder& noted = (*context.scanned)[*at] = entry;
        noted.renamed_here = false;
        noted.moved_here = true;
      }
  DriveJob job = drive_job_new(JobKind::Move, std::string(to));
  job.node_id = identity->second;
  job.table_id = identity->first;
  return job;
}

// The rows below a folder renamed here that has none itself (records rebuilt) go where it went.
StoreResult<void> rows_below_carried(LocalPlanContext& context, std::string_view from, std::string_view to) {
  std::optional<RootMatch> source = drive_resolve_root(context.roots, from);
  std::optional<RootMatch> target = drive_resolve_root(context.roots, to);
  if (!source || !target || source->table_id != target->table_id) return {};
  return drive_store_rename_subtree(context.store, from, to, source->server_path, target->server_path);
}

// A folder without a row renamed here, its item moved by the identity its placeholder holds: what the
// service showed in it since the records were rebuilt has rows below the old place, and a removal there
// waiting out its save window names that place too. They go where the folder went, as with a folder that has
// a row. Left behind, the removal found the old place empty and trashed the item, a newer version the service
// had put back meanwhile included.
StoreResult<void> rows_below_follow(LocalPlanContext& context, std::string_view from, std::string_view to,
                                    std::string_view shown_at) {
  std::optional<LocalMeta> folder = context.host.stat(shown_at);
  if (!folder || !folder->is_dir) return {};
  if (auto renamed = rows_below_carried(context, from, to); !renamed) return renamed;
  drive_safesave_move_with(context.safe_saves, from, to);
  return {};
}

// Items inside a folder the user renamed that no notice brought here (one lost by the watcher, or one that
// came in after the rename under the old path) would wait for the next start's scan. The rename is the notice
// to look at the folder again: what has no row, and a file of a row that is out of sync (an edit), is planned
// as a change, after the jobs already planned. While the records are relisted, the service's items below
// (placeholders without a row) are the relist's to match, as the start-up scan saw them: only what was
// made here is planned.
StoreResult<void> plan_unrecorded_below(LocalPlanContext& context, const std::string& folder, int64_t now_ms,
                                        std::vector<DriveJob>& jobs, bool relisting = false) {
  auto names = context.host.list_dir(folder);
  if (!names) {
    // Unread, the folder's items wait for a notice of their own or the next start's scan.
    log::warn(kEngineLogTarget, "drive: couldn't look through {}: {}", folder, names.error());
    return {};
  }
  for (const std::string& name : *names) {
    const std::string path = drive_path_join(folder, name);
    auto stored = drive_store_node_by_rel(context.store, path);
    if (!stored) return std::unexpected(stored.error());
    if (*stored && (*stored)->is_dir) {
      if (auto inside = plan_unrecorded_below(context, path, now_ms, jobs, relisting); !inside) return inside;
      continue;
    }
    if (relisting && !*stored) {
      std::optional<LocalMeta> meta = context.host.stat(path);
      if (meta && meta->is_placeholder && meta->identity) {
        if (meta->is_dir)
          if (auto inside = plan_unrecorded_below(context, path, now_ms, jobs, relisting); !inside) return inside;
        continue;
      }
    }
    // A folder made here goes up with what it holds; work already queued for a path stands.
    if (std::ranges::any_of(jobs, [&](const DriveJob& job) { return drive_rel_equal(job.rel, path); }))
      continue;
    // So does a file that a rename later in this batch brought here: that rename plans it, and it may carry
    // an item whose row still names the old place (a file saved anew there, then renamed). Sent up from here
    // as new as well, the file went up twice: once new, once as its item's move onto the name now taken.
    if (std::ranges::any_of(context.later, [&](const LocalEvent& event) {
          const auto* renamed = std::get_if<LocalRenamed>(&event);
          return renamed && drive_rel_equal(renamed->to, path);
        }))
      continue;
    if (*stored) {
      std::optional<LocalMeta> meta = context.host.stat(path);
      if (!meta || meta->is_dir || (meta->is_placeholder && meta->in_sync)) continue;
    }
    auto planned = drive_local_plan_changed(context, path, now_ms);
    if (!planned) return std::unexpected(planned.error());
    for (DriveJob& job : *planned) jobs.push_back(std::move(job));
  }
  return {};
}

// A notice of a folder that has a row is a notice to look at what it holds: an item made in it whose own
// notice the watcher lost has no row and no job, and waited for the next start's scan. What is no
// placeholder, has no row and has no work queued at its path is planned as a change (a folder's job sends
// what it holds after it); the rest has its own notices and work.
StoreResult<void> plan_made_in_folder(LocalPlanContext& context, const std::string& folder, int64_t now_ms,
                                      std::vector<DriveJob>& jobs) {
  auto names = context.host.list_dir(folder);
  if (!names) {
    // Unread, the folder's items wait for a notice of their own or the next start's scan.
    log::warn(kEngineLogTarget, "drive: couldn't look through {}: {}", folder, names.error());
    return {};
  }
  for (const std::string& name : *names) {
    if (drive_is_ignored_name(name)) continue;
    const std::string path = drive_path_join(folder, name);
    std::optional<LocalMeta> meta = context.host.stat(path);
    if (!meta || meta->is_placeholder) continue;
    auto stored = drive_store_node_by_rel(context.store, path);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) continue;
    auto queued = drive_store_job_queued_at(context.store, path);
    if (!queued) return std::unexpected(queued.error());
    if (*queued ||
        std::ranges::any_of(jobs, [&](const DriveJob& job) { return drive_rel_equal(job.rel, path); }))
      continue;
    // A later notice of this batch at the path, or within it, plans it: a file renamed there from a name
    // that has a row is that item, and taken for a new one it went up twice.
    if (std::ranges::any_of(context.later, [&](const LocalEvent& event) {
          return std::ranges::any_of(local_event_paths(event), [&](const std::string& at) {
            return drive_rel_equal(at, path) || drive_path_moved_with(at, path, path).has_value();
          });
        }))
      continue;
    auto planned = drive_local_plan_changed(context, path, now_ms);
    if (!planned) return std::unexpected(planned.error());
    for (DriveJob& job : *planned) jobs.push_back(std::move(job));
  }
  return {};
}

// The records were rebuilt, and the user removed a file before the server check gave it a row again (left
// out while its path was busy), or the engine stops before the check ends: the start-up scan saw the file's
// placeholder there, and the removal goes up as a trash of that item. Left unplanned, the check (or the next
// start's) made the file again.
StoreResult<std::vector<DriveJob>> trash_scanned_item(LocalPlanContext& context, std::string_view path,
                                                      std::string_view scanned_identity) {
  std::vector<DriveJob> jobs;
  auto identity = drive_split_identity(scanned_identity);
  std::optional<RootMatch> root = drive_resolve_root(context.roots, path);
  if (!identity || !root || root->table_id != identity->first) return jobs;
  // An item with a row elsewhere is shown there: this path no longer held it.
  auto known = drive_store_node_by_id(context.store, identity->first, identity->second);
  if (!known) return std::unexpected(known.error());
  if (*known) return jobs;
  DriveJob job = drive_job_new(JobKind::Trash, std::string(path));
  job.node_id = identity->second;
  job.table_id = identity->first;
  jobs.push_back(std::move(job));
  return jobs;
}

// A file saved anew here before the records were rebuilt is no placeholder, so the scan saw no item at its
// path; the upload onto its item still waiting there names it, and the removal takes that item to the trash.
// Dropped, the item stayed on the service without a row, and the next check made it again here.
StoreResult<std::vector<DriveJob>> trash_saved_item(LocalPlanContext& context, std::string_view path) {
  auto uploads = drive_store_item_uploads_at(context.store, path);
  if (!uploads) return std::unexpected(uploads.error());
  for (auto upload = uploads->rbegin(); upload != uploads->rend(); ++upload) {
    auto jobs = trash_scanned_item(context, path, drive_identity(*upload->table_id, *upload->node_id));
    if (!jobs || !jobs->empty()) return jobs;
  }
  return std::vector<DriveJob>{};
}

// An upload waiting at `path` onto an item the start-up scan saw there (the latest first): its job is dropped,
// and it comes back with that item's trash. Nothing when none waits there.
struct WaitingUpload {
  DriveJob upload;
  std::vector<DriveJob> trash;
};
StoreResult<std::optional<WaitingUpload>> take_waiting_upload(LocalPlanContext& context, std::string_view path) {
  auto uploads = drive_store_item_uploads_at(context.store, path);
  if (!uploads) return std::unexpected(uploads.error());
  for (auto upload = uploads->rbegin(); upload != uploads->rend(); ++upload) {
    auto trash = trash_scanned_item(context, path, drive_identity(*upload->table_id, *upload->node_id));
    if (!trash) return std::unexpected(trash.error());
    if (trash->empty()) continue;
    if (auto dropped = drive_store_delete_job(context.store, upload->id); !dropped)
      return std::unexpected(dropped.error());
    return WaitingUpload{std::move(*upload), std::move(*trash)};
  }
  return std::nullopt;
}

// An editor saves a file anew: the old file steps out of the way (removed, or renamed to a temporary name)
// and a later rename of this batch puts the new one at its name. Where the item the old file showed has no
// row (records rebuilt) and its upload waits at the name, as after a rename of the file planned earlier in
// this batch, that upload is all that names the item: the new file continues it, as it would with a row,
// through a safe-save entry that the rename's change takes. Taken for gone, the item went to the trash while
// its move to that name waited, the new file went up as new there, and the move, finding the name taken,
// set the new file aside under a conflict name.
StoreResult<bool> saved_anew_over_waiting_upload(LocalPlanContext& context, std::string_view path,
                                                 std::optional<std::string> temp, int64_t now_ms) {
  if (std::ranges::none_of(context.later, [&](const LocalEvent& event) {
        const auto* renamed = std::get_if<LocalRenamed>(&event);
        return renamed && drive_rel_equal(renamed->to, path);
      }))
    return false;
  auto taken = take_waiting_upload(context, path);
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return false;
  const DriveJob& upload = (*taken)->upload;
  drive_safe_save_record(context.safe_saves, SafeSaveEntry{upload.expected_version, std::string(path),
                                                           *upload.table_id, *upload.node_id, std::move(temp),
                                                           now_ms});
  return true;
}

// The same file renamed before the relist gave its item a row: the item goes where the user put it (to the
// trash when that is another drive or outside the Drive folder, with a new file there), and the edit's upload
// follows it. Planned as a new file alone, the content went up a second time and the item stayed at the old
// place on the service, where the next check showed it here again.
StoreResult<std::vector<DriveJob>> saved_item_renamed(LocalPlanContext& context, std::string_view from,
                                                      std::string_view to, int64_t now_ms) {
  std::vector<DriveJob> jobs;
  if (drive_is_editor_temp_name(drive_path_file_name(to))) {
    auto continued = saved_anew_over_waiting_upload(context, from, std::string(to), now_ms);
    if (!continued) return std::unexpected(continued.error());
    if (*continued) return jobs;
  }
  // Gone from the new name already (renamed on, or removed, later in this batch), the file still took the
  // item there: what comes next finds the upload waiting at that name and takes the item on from it.
  // Dropped, the item stayed at the old place on the service, and the next check brought it back.
  std::optional<LocalMeta> meta = context.host.stat(to);
  if (meta && meta->is_dir) return jobs;
  auto taken = take_waiting_upload(context, from);
  if (!taken) return std::unexpected(taken.error());
  if (!*taken) return jobs;
  const DriveJob& upload = (*taken)->upload;
  std::optional<RootMatch> target;
  if (!drive_path_outside_roots(context.roots, to)) target = drive_resolve_root(context.roots, to);
  if (target && target->table_id == *upload.table_id) {
    DriveJob move = drive_job_new(JobKind::Move, std::string(to));
    move.node_id = upload.node_id;
    move.table_id = upload.table_id;
    DriveJob edit = move;
    edit.kind = JobKind::Upload;
    edit.expected_version = upload.expected_version;
    jobs.push_back(std::move(move));
    jobs.push_back(std::move(edit));
    return jobs;
  }
  if (target) jobs.push_back(new_item_job(std::string(to), false));
  jobs.push_back(std::move((*taken)->trash.front()));
  return jobs;
}

// Items the user moved into a folder and removed with it, their moves still queued: the service may still hold
// them where they were, outside the folder's item, and the folder's trash would not take them there. Each goes
// to the trash on its own after the folder's, with what the user saw in it; a move that went through first
// left it to the folder's trash, and its own then finds it gone. Left out, the item stayed on the service
// without a row once its move found the folder gone.
StoreResult<std::vector<DriveJob>> trash_moved_in(LocalPlanContext& context, std::string_view folder,
                                                  const std::vector<DriveNode>& taken) {
  std::vector<DriveJob> jobs;
  for (const DriveNode& row : taken) {
    // One moved into another of them is no more in that one's item on the service than the other is in the
    // folder's: it goes on its own as well.
    if (drive_rel_equal(row.rel, folder)) continue;
    auto moving = drive_store_move_queued(context.store, row.table_id, row.node_id);
    if (!moving) return std::unexpected(moving.error());
    if (!*moving) continue;
    DriveJob trash = job_for_node(JobKind::Trash, row.rel, row);
    if (row.is_dir) {
      std::vector<DriveNode> below;
      std::ranges::copy_if(taken, std::back_inserter(below),
                           [&](const DriveNode& inner) { return drive_path_within(inner.rel, row.rel); });
      if (auto noted = drive_store_note_trash_content(context.store, row, below); !noted)
        return std::unexpected(noted.error());
    } else {
      trash.expected_version = row.version;
    }
    jobs.push_back(std::move(trash));
  }
  return jobs;
}

// What the start-up scan saw below `folder` as placeholders, in the form a removal notes what the user saw:
// a file in the version the relist listed where its placeholder showed it, else in the bytes the scan found
// here, else in the size and time its placeholder showed; a folder as it is. The entries go with the folder.
// Two placeholders of one item (the file and a copy kept of it under another name): the one in sync shows the
// item as the user saw it.
std::vector<DriveNode> take_scanned_below(LocalPlanContext& context, std::string_view folder) {
  std::vector<DriveNode> seen;
  std::set<std::string> in_sync;  // identities taken from a placeholder in sync
  if (!context.scanned) return seen;
  for (auto it = context.scanned->begin(); it != context.scanned->end();) {
    if (!drive_path_moved_with(it->first, folder, folder)) {
      ++it;
      continue;
    }
    const ScannedPlaceholder& at = it->second;
    if (auto below = drive_split_identity(at.identity); below) {
      DriveNode item;
      item.table_id = below->first;
      item.node_id = below->second;
      item.is_dir = at.is_dir;
      item.version = at.listed ? at.listed->version : std::nullopt;
      item.sha256 = at.listed ? at.listed->sha256 : at.sha256;
      item.size = at.size;
      item.mtime_ms = at.mtime_ms;
      auto same = std::ranges::find_if(seen, [&](const DriveNode& s) {
        return s.table_id == item.table_id && s.node_id == item.node_id;
      });
      if (same == seen.end()) {
        seen.push_back(std::move(item));
      } else if (at.in_sync && !in_sync.contains(at.identity)) {
        *same = std::move(item);
      }
      if (at.in_sync) in_sync.insert(at.identity);
    }
    it = context.scanned->erase(it);
  }
  return seen;
}

// An edit below `folder` still waiting to go up was made over the version its upload names: the user saw
// that version, and a removal of the folder takes it. Such a file may be no placeholder at all (saved anew
// through a temporary name while the records were rebuilt), which the scan never noted.
StoreResult<void> note_edits_waiting_below(LocalPlanContext& context, std::string_view folder,
                                           std::vector<DriveNode>& seen) {
  auto waiting = drive_store_item_uploads_below(context.store, folder);
  if (!waiting) return std::unexpected(waiting.error());
  for (const DriveJob& upload : *waiting) {
    if (!upload.expected_version) continue;
    auto same = std::ranges::find_if(seen, [&](const DriveNode& s) {
      return s.table_id == *upload.table_id && s.node_id == *upload.node_id;
    });
    if (same != seen.end()) continue;
    DriveNode item;
    item.table_id = *upload.table_id;
    item.node_id = *upload.node_id;
    item.version = upload.expected_version;
    seen.push_back(std::move(item));
  }
  return {};
}

void add_unless_noted(std::vector<DriveNode>& seen, std::vector<DriveNode> more) {
  for (DriveNode& item : more)
    if (std::ranges::none_of(seen, [&](const DriveNode& s) {
          return s.table_id == item.table_id && s.node_id == item.node_id;
        }))
      seen.push_back(std::move(item));
}

// Whether a later rename of this batch puts another item at `path`: what stands there now is that item, and
// the rows at and below `path` are still those of what the user removed there before.
bool renamed_onto_later_in_batch(const LocalPlanContext& context, std::string_view path) {
  return std::ranges::any_of(context.later, [&](const LocalEvent& event) {
    const auto* renamed = std::get_if<LocalRenamed>(&event);
    return renamed && !drive_rel_equal(renamed->from, path) && drive_rel_equal(renamed->to, path);
  });
}

StoreResult<void> keep_rows_still_shown(LocalPlanContext& context, std::string_view folder,
                                        std::vector<DriveNode>& taken);

// A folder the scan saw goes to the trash the same way, taking what the scan saw in it and nothing else: a
// file in the version the relist listed where its placeholder showed it, else in the bytes the scan found
// here, else in the size and time its placeholder showed (a stop may end the relist before it lists the
// folder); a folder below it as it is. What the service put there or changed, unseen by the user, moves out
// first.
StoreResult<std::vector<DriveJob>> removed_before_relisted(LocalPlanContext& context, std::string_view path);

// A folder the user renamed into a removed one, whose rename did not go up, is not in that folder's item on
// the service: it goes to the trash on its own, with what the scan saw in it. Counted as the removed folder's
// content, or left out with a folder made here since, it stayed on the service without a row.
StoreResult<std::vector<DriveJob>> trash_renamed_in(LocalPlanContext& context, std::string_view path) {
  std::vector<std::string> renamed_in;
  for (const auto& [rel, at] : *context.scanned)
    if (at.renamed_here && at.is_dir && drive_path_moved_with(rel, path, path) &&
        std::ranges::none_of(renamed_in, [&](const std::string& outer) {
          return drive_path_moved_with(rel, outer, outer).has_value();
        }))
      renamed_in.push_back(rel);
  std::vector<DriveJob> inner;
  for (const std::string& rel : renamed_in) {
    auto taken = removed_before_relisted(context, rel);
    if (!taken) return taken;
    for (DriveJob& job : *taken) inner.push_back(std::move(job));
  }
  return inner;
}

StoreResult<std::vector<DriveJob>> removed_before_relisted(LocalPlanContext& context, std::string_view path) {
  if (!context.scanned) return std::vector<DriveJob>{};
  auto scanned = context.scanned->find(std::string(path));
  if (scanned == context.scanned->end()) {
    // A folder made here since the scan holds none of what the scan saw but what the user renamed into it.
    auto inner = trash_renamed_in(context, path);
    if (!inner) return inner;
    auto saved = trash_saved_item(context, path);
    if (!saved) return saved;
    std::ranges::move(*saved, std::back_inserter(*inner));
    return inner;
  }
  const ScannedPlaceholder removed = std::move(scanned->second);
  context.scanned->erase(scanned);
  std::vector<DriveJob> inner;
  if (removed.is_dir) {
    auto taken = trash_renamed_in(context, path);
    if (!taken) return taken;
    inner = std::move(*taken);
  }
  std::vector<DriveNode> scanned_below;
  if (removed.is_dir) scanned_below = take_scanned_below(context, path);
  auto jobs = trash_scanned_item(context, path, removed.identity);
  if (!jobs) return jobs;
  if (jobs->empty()) return inner;
  if (!removed.is_dir) return jobs;
  // Items shown in it since the records were reset (an upload from here, a change from the service) have
  // rows: the user saw them too, and they go with it as with a folder that has a row. The row of an item the
  // scan saw tells what it showed last: a change from the service since put a newer version here, or an edit
  // on its way at the scan went up, and the item holds that now, not what the scan saw. Where another folder
  // stands at the path now (the user renamed one there after moving this one away), the rows below are what
  // that folder shows: the removal took none of them. Unless that rename comes later in this batch: it has not
  // moved its rows yet, and those below are the removed folder's but for what the folder there shows as its
  // own placeholder.
  std::optional<LocalMeta> now = context.host.stat(path);
  const bool another_there = now && now->is_dir && now->identity != removed.identity;
  const bool renamed_onto = another_there && renamed_onto_later_in_batch(context, path);
  auto rows = another_there && !renamed_onto ? StoreResult<std::vector<DriveNode>>{}
                                             : drive_store_delete_subtree(context.store, path);
  if (!rows) return std::unexpected(rows.error());
  if (renamed_onto)
    if (auto kept = keep_rows_still_shown(context, path, *rows); !kept) return std::unexpected(kept.error());
  // So do items moved into it whose moves are still queued: they may not be in its item on the service yet.
  auto moved_in = trash_moved_in(context, path, *rows);
  if (!moved_in) return std::unexpected(moved_in.error());
  std::vector<DriveNode> seen = std::move(*rows);
  add_unless_noted(seen, std::move(scanned_below));
  if (auto waiting = note_edits_waiting_below(context, path, seen); !waiting)
    return std::unexpected(waiting.error());
  DriveNode folder;
  folder.table_id = *jobs->front().table_id;
  folder.node_id = *jobs->front().node_id;
  if (auto noted = drive_store_note_trash_content(context.store, folder, seen); !noted)
    return std::unexpected(noted.error());
  std::ranges::move(inner, std::back_inserter(*jobs));
  std::ranges::move(*moved_in, std::back_inserter(*jobs));
  return jobs;
}

// A name gone already may only have moved on with a folder above it, renamed later in this batch: the file
// is still there, and that rename plans it at the folder's new place. Taken for gone, its item went to the
// trash, a version the service put there since included. Only within one drive, though: a file or folder
// carried into another drive (or out of the Drive folder) goes up anew there, and its old item goes to the
// trash with what its removal noted, which names no file without a row. Planned as nothing, this file stayed
// on the service at its old place, later taken for the service's own.
// So may the file itself, renamed on later in this batch with its placeholder: that rename moves its item.
// Taken for gone, the item went to the trash and the file went up as new, a version the service put there
// since lost.
bool renamed_on_later(LocalPlanContext& context, std::string_view from, std::string_view to,
                      std::string_view identity) {
  const std::string now_at = drive_local_path_after_batch(context, to, true);
  std::optional<LocalMeta> there = context.host.stat(now_at);
  if (now_at == to || !there) return false;
  if (drive_local_path_after_batch(context, to) == to &&
      !(there->is_placeholder && there->identity == identity))
    return false;
  std::optional<RootMatch> first = drive_resolve_root(context.roots, from);
  for (std::string_view rel : {to, std::string_view(now_at)}) {
    if (drive_path_outside_roots(context.roots, rel)) return false;
    std::optional<RootMatch> root = drive_resolve_root(context.roots, rel);
    if (!first || !root || root->table_id != first->table_id) return false;
  }
  return true;
}

// Where `path` stands once the later renames of this batch have taken the folders above it, when each of
// them moves its item within its drive: a folder with a row, or the placeholder of an item without one. Such
// a move takes the work queued below the folder along, a move of an item into it included. None when no
// later rename takes it, or one does that goes up otherwise: a folder made here goes up as new from its new
// place, and a move queued below its old name would find no folder there on the service.
StoreResult<std::optional<std::string>> carried_by_folder_moves(const LocalPlanContext& context,
                                                                std::string_view path) {
  std::optional<std::string> now_at;
  for (std::size_t i = 0; i < context.later.size(); ++i) {
    const auto* rename = std::get_if<LocalRenamed>(&context.later[i]);
    if (!rename) continue;
    std::optional<std::string> moved =
        drive_path_moved_with(now_at.value_or(std::string(path)), rename->from, rename->to);
    if (!moved) continue;
    now_at = std::move(*moved);
    std::optional<RootMatch> source = drive_resolve_root(context.roots, rename->from);
    std::optional<RootMatch> target;
    if (!drive_path_outside_roots(context.roots, rename->to))
      target = drive_resolve_root(context.roots, rename->to);
    if (!source || !target || source->table_id != target->table_id) return std::nullopt;
    auto folder = drive_store_node_by_rel(context.store, rename->from);
    if (!folder) return std::unexpected(folder.error());
    if (*folder) {
      if (!(*folder)->is_dir) return std::nullopt;
      continue;
    }
    // The folder's placeholder stands where the renames after this one take it, its own included.
    LocalPlanContext after = context;
    after.later = context.later.subspan(i + 1);
    std::optional<LocalMeta> shown = context.host.stat(drive_local_path_after_batch(after, rename->to, true));
    auto identity = shown && shown->is_dir && shown->is_placeholder && shown->identity
                        ? drive_split_identity(*shown->identity)
                        : std::nullopt;
    if (!identity) return std::nullopt;
    auto known = drive_store_node_by_id(context.store, identity->first, identity->second);
    if (!known) return std::unexpected(known.error());
    if (*known) return std::nullopt;
  }
  return now_at;
}

// A folder with no row removed here (made here, its notice lost, so never sent up) may still hold rows: items
// the user moved into it. They went with the folder, each to the trash as a removed item of its own; left,
// the rows named places that are gone and the items stayed on the service.
StoreResult<std::vector<DriveJob>> taken_from_unrecorded_folder(LocalPlanContext& context,
                                                                std::string_view path) {
  std::vector<DriveJob> jobs;
  auto rows = drive_store_list_subtree(context.store, path);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> taken;
  for (const DriveNode& row : *rows) {
    // An item below one of them goes with it, unless the user moved it in there too and the move is still
    // queued: the service may hold it where it was, and that one's trash would leave it there.
    if (std::ranges::any_of(taken, [&](const std::string& outer) {
          return drive_path_moved_with(row.rel, outer, outer).has_value();
        })) {
      auto moving = drive_store_move_queued(context.store, row.table_id, row.node_id);
      if (!moving) return std::unexpected(moving.error());
      if (!*moving) continue;
    }
    taken.push_back(row.rel);
    if (auto deleted = drive_store_delete_subtree(context.store, row.rel); !deleted)
      return std::unexpected(deleted.error());
    DriveJob trash = job_for_node(JobKind::Trash, row.rel, row);
    if (row.is_dir) {
      std::vector<DriveNode> seen;
      std::ranges::copy_if(*rows, std::back_inserter(seen), [&](const DriveNode& inner) {
        return drive_rel_equal(inner.rel, row.rel) || drive_path_moved_with(inner.rel, row.rel, row.rel);
      });
      if (auto noted = drive_store_note_trash_content(context.store, row, seen); !noted)
        return std::unexpected(noted.error());
    } else {
      trash.expected_version = row.version;
    }
    jobs.push_back(std::move(trash));
  }
  return jobs;
}

// The records were rebuilt, and the user moved a file the start-up scan saw to another drive (or out of the
// Drive folder) before the server check gave it a row again. As with a row, it goes up there as a new file
// and the item it showed goes to the trash: planned as a new file alone, the item stayed where it was on the
// service, and the check made it again at its old place beside the moved copy.
StoreResult<std::vector<DriveJob>> moved_away_before_relisted(LocalPlanContext& context,
                                                              std::string_view from, std::string_view to,
                                                              const std::optional<std::string>& seen) {
  if (!seen) return std::vector<DriveJob>{};
  auto identity = drive_split_identity(*seen);
  std::optional<LocalMeta> meta = context.host.stat(to);
  std::optional<RootMatch> target;
  if (!drive_path_outside_roots(context.roots, to)) target = drive_resolve_root(context.roots, to);
  if (!identity || !meta || meta->is_dir || (target && target->table_id == identity->first))
    return std::vector<DriveJob>{};
  auto trash = trash_scanned_item(context, from, *seen);
  if (!trash || trash->empty() || !target) return trash;
  std::vector<DriveJob> jobs{new_item_job(std::string(to), false)};
  jobs.push_back(std::move(trash->front()));
  return jobs;
}

// The records were rebuilt, and the user renamed a file the start-up scan saw within its drive and saved it
// anew there (no placeholder any more) before the server check gave it a row again. The relist listed the
// item as its placeholder showed it: the item moves to the new name and the saved bytes go onto it, as they
// would with a row. Sent up as a new file, the saved bytes stood beside the item, which stayed at its old
// place on the service without a row.
StoreResult<std::vector<DriveJob>> saved_anew_before_relisted(LocalPlanContext& context,
                                                              std::string_view from, std::string_view to,
                                                              const ScannedPlaceholder& seen) {
  std::vector<DriveJob> jobs;
  auto identity = drive_split_identity(seen.identity);
  std::optional<LocalMeta> meta = context.host.stat(to);
  if (!identity || seen.is_dir || !seen.listed || !seen.listed->version || !meta || meta->is_dir ||
      meta->is_placeholder)
    return jobs;
  std::optional<RootMatch> source = drive_resolve_root(context.roots, from);
  std::optional<RootMatch> target;
  if (!drive_path_outside_roots(context.roots, to)) target = drive_resolve_root(context.roots, to);
  if (!source || !target || source->table_id != identity->first || target->table_id != identity->first)
    return jobs;
  auto known = drive_store_node_by_id(context.store, identity->first, identity->second);
  if (!known) return std::unexpected(known.error());
  auto there = drive_store_node_by_rel(context.store, to);
  if (!there) return std::unexpected(there.error());
  if (*known || *there) return jobs;
  DriveNode node;
  node.node_id = identity->second;
  node.table_id = identity->first;
  node.root_key = target->root_key;
  node.rel = std::string(to);
  node.server_path = target->server_path;
  node.version = seen.listed->version;
  node.sha256 = seen.listed->sha256;
  node.size = seen.size;
  node.mtime_ms = seen.mtime_ms;
  node.state = NodeState::Modified;
  if (auto written = drive_store_upsert_node(context.store, node); !written)
    return std::unexpected(written.error());
  jobs.push_back(job_for_node(JobKind::Move, std::string(to), node));
  DriveJob upload = job_for_node(JobKind::Upload, std::string(to), node);
  upload.expected_version = node.version;
  jobs.push_back(std::move(upload));
  return jobs;
}

// The same for a folder: what it holds goes up there as new, and the folder's item goes to the trash taking
// what the scan saw in it as the relist listed it. Planned as a new folder alone, the item stayed where it
// was on the service, and the next check showed it again beside the moved copy.
StoreResult<std::vector<DriveJob>> folder_moved_away_before_relisted(LocalPlanContext& context,
                                                                     std::string_view from,
                                                                     std::string_view to,
                                                                     std::string_view seen) {
  auto identity = drive_split_identity(seen);
  std::optional<LocalMeta> meta = context.host.stat(to);
  std::optional<RootMatch> target;
  if (!drive_path_outside_roots(context.roots, to)) target = drive_resolve_root(context.roots, to);
  if (!identity || (target && target->table_id == identity->first)) return std::vector<DriveJob>{};
  // Gone from the other drive already (removed there with a folder above it, or renamed on): the folder
  // left its drive all the same, and only its trash goes up; a rename on plans what now stands elsewhere.
  // Kept for a removal there, the scan's note named an item of another drive, which that removal does not
  // trash: the folder stayed on the service without a row.
  if (!meta) return removed_before_relisted(context, from);
  if (!meta->is_dir) return std::vector<DriveJob>{};
  auto trash = removed_before_relisted(context, from);
  if (!trash || trash->empty() || !target) return trash;
  std::vector<DriveJob> jobs{new_item_job(std::string(to), true)};
  std::ranges::move(*trash, std::back_inserter(jobs));
  return jobs;
}

// The same for a folder: the user renamed a folder of their own away (one the service never had), and a
// folder the service made at that name meanwhile came here with a row, before the rename was planned. Its
// placeholder stands at the old place, in sync; the renamed folder is elsewhere, or gone already. Taken for
// the row's item, the rename moved the service's folder to where the user's went, and the user's removal
// there sent it to the trash. A later rename of this batch bringing something back to the old place, or a
// placeholder of the item at the new one, tells that the rename was of the item after all.
bool other_folder_came_to(LocalPlanContext& context, const DriveNode& node, std::string_view from,
                          std::string_view to) {
  if (!drive_rel_equal(node.rel, from)) return false;
  const std::string identity = drive_identity(node.table_id, node.node_id);
  std::optional<LocalMeta> left = context.host.stat(from);
  if (!left || !left->is_dir || !left->is_placeholder || !left->in_sync || left->identity != identity)
    return false;
  if (std::ranges::any_of(context.later, [&](const LocalEvent& event) {
        const auto* renamed = std::get_if<LocalRenamed>(&event);
        return renamed && (drive_rel_equal(from, renamed->to) || drive_path_moved_with(from, renamed->to, ""));
      }))
    return false;
  std::optional<LocalMeta> moved = context.host.stat(drive_local_path_after_batch(context, to, true));
  return !moved || !moved->is_placeholder || moved->identity != identity;
}

// The row's item came to the old place after the rename emptied it (the service put or moved it there while
// the notice waited, in the same name or one differing in letter case): its placeholder is there, in sync,
// and the renamed file is another. Taken for the row's item, the rename moved that item away, removed its
// placeholder here and sent the renamed file's bytes onto it.
bool other_item_came_to(LocalPlanContext& context, const DriveNode& node, std::string_view from,
                        std::string_view to) {
  if (drive_rel_equal(from, to)) return false;
  if (node.is_dir) return other_folder_came_to(context, node, from, to);
  // The row names its item as the folder showed it, and a later rename of this batch moves the file of
  // exactly that name on: this rename, from the name in other letter case, was of a file that stood there
  // before the item came. Taken for the item, it sent the item to the trash with that file's move.
  if (node.rel != from && std::ranges::any_of(context.later, [&](const LocalEvent& event) {
        const auto* renamed = std::get_if<LocalRenamed>(&event);
        return renamed && renamed->from == node.rel;
      }))
    return true;
  const std::string identity = drive_identity(node.table_id, node.node_id);
  // So was it when the item came in exactly that name and the user renamed it on too, later in this batch:
  // it stands where that rename took it. Taken for the item, this rename sent it to the trash or onto the
  // earlier file's place, and the later rename's move found nothing.
  auto shows_item = [&](const std::optional<LocalMeta>& meta) {
    return meta && !meta->is_dir && meta->is_placeholder && meta->identity == identity;
  };
  if (node.rel == from && !shows_item(context.host.stat(to)))
    if (std::string went = drive_local_path_after_batch(context, from, true);
        !drive_rel_equal(went, from) && !drive_rel_equal(went, to) && shows_item(context.host.stat(went)))
      return true;
  std::optional<LocalMeta> left = context.host.stat(from);
  if (!left || left->is_dir || !left->is_placeholder || !left->in_sync || left->identity != identity)
    return false;
  std::optional<LocalMeta> moved = context.host.stat(to);
  // Renamed on later in this batch: what stands where those renames took it tells the same.
  if (!moved)
    if (std::string went = drive_local_path_after_batch(context, to, true); !drive_rel_equal(went, to))
      moved = context.host.stat(went);
  if (moved) return !moved->is_dir && !(moved->is_placeholder && moved->identity == identity);
  // The renamed file went on elsewhere since: a name differing from the row's in letter case tells that it
  // was another file than the one at the old place now.
  return node.rel != from;
}

// Whether a file beside `to` still names the item `identity` with none of its bytes here: a copy the engine
// set aside there that still needs the item for them. One with its bytes, or gone up already as an item of
// its own, needs the item no longer.
bool set_aside_without_its_data(LocalPlanContext& context, std::string_view to, std::string_view identity) {
  const std::string folder(drive_path_parent(to));
  auto names = context.host.list_dir(folder);
  if (!names) return true;
  for (const std::string& name : *names) {
    std::optional<LocalMeta> meta = context.host.stat(drive_path_join(folder, name));
    if (meta && !meta->is_dir && meta->identity == identity && !meta->data_here) return true;
  }
  return false;
}

// The rows a folder's removal or move took out of the store, where the item of one still stands below the
// folder's old place as its own placeholder: the service put it there between the user's act and its planning
// (the folder made again around it). The user never removed or moved it; noted as taken, it went to the trash
// with the folder while this computer still showed it. Such a row stays, and is not among what the folder took.
StoreResult<void> keep_rows_still_shown(LocalPlanContext& context, std::string_view folder,
                                        std::vector<DriveNode>& taken) {
  for (auto row = taken.begin(); row != taken.end();) {
    std::optional<LocalMeta> left =
        drive_rel_equal(row->rel, folder) ? std::nullopt : context.host.stat(row->rel);
    if (!left || !left->is_placeholder || left->identity != drive_identity(row->table_id, row->node_id)) {
      ++row;
      continue;
    }
    if (auto kept = drive_store_upsert_node(context.store, *row); !kept) return std::unexpected(kept.error());
    row = taken.erase(row);
  }
  return {};
}

bool shows_another_than_scanned(const LocalPlanContext& context, std::string_view path,
                                const LocalMeta& now) {
  if (!context.scanned || now.is_dir || !now.is_placeholder || !now.identity) return false;
  auto seen = context.scanned->find(std::string(path));
  return seen != context.scanned->end() && seen->second.identity != *now.identity;
}

}  // namespace

std::string drive_local_path_after_batch(const LocalPlanContext& context, std::string_view path,
                                         bool renamed_itself) {
  std::string now_at(path);
  for (const LocalEvent& event : context.later)
    if (const auto* rename = std::get_if<LocalRenamed>(&event)) {
      if (renamed_itself && drive_rel_equal(now_at, rename->from))
        now_at = rename->to;
      else if (auto moved = drive_path_moved_with(now_at, rename->from, rename->to))
        now_at = std::move(*moved);
    }
  return now_at;
}

bool drive_is_editor_temp_name(std::string_view name) {
  if (drive_is_ignored_name(name)) return true;
  if (name.size() != 8) return false;
  for (char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

StoreResult<std::vector<DriveJob>> drive_local_plan_changed(LocalPlanContext& context, std::string_view path,
                                                            int64_t now_ms) {
  std::vector<DriveJob> jobs;
  if (drive_path_outside_roots(context.roots, path)) return jobs;
  std::optional<LocalMeta> meta = context.host.stat(path);
  if (!meta) return jobs;
  // The notice names the path in other letter case than the file there now, which a later rename of this
  // batch brings: the notice was of what stood here before (removed in between), and the rename plans the
  // file. Taken for this file, its item went up under the notice's name, and the removal of the other,
  // finding the item at the path, took nothing to the trash.
  if (!meta->name.empty() && meta->name != drive_path_file_name(path) &&
      std::ranges::any_of(context.later, [&](const LocalEvent& event) {
        const auto* renamed = std::get_if<LocalRenamed>(&event);
        return renamed && drive_rel_equal(renamed->to, path);
      }))
    return jobs;
  std::optional<SafeSaveEntry> entry = drive_safesave_take_recent(context.safe_saves, path, now_ms);
  auto stored = drive_store_node_by_rel(context.store, path);
  if (!stored) return std::unexpected(stored.error());

  if (const std::optional<DriveNode>& node = *stored) {
    if (meta->is_dir && node->is_dir) {
      if (auto made = plan_made_in_folder(context, std::string(path), now_ms, jobs); !made)
        return std::unexpected(made.error());
      return jobs;
    }
    if (meta->is_dir || node->is_dir) return jobs;
    // Without a removal just before, an in-sync placeholder only changed its metadata or pin state. One out
    // of sync may hold an edit that kept the size and time: the job tells it from a rename by its digest.
    if (!entry && meta->is_placeholder && meta->in_sync) return jobs;
    // The file now carries its name in other letter case (saved anew under it within the save window, or
    // written under it after a removal whose notice came late): the item takes the name, as it would by a
    // rename, before the content goes up.
    std::string at(path);
    if (const std::string named = drive_path_join(drive_path_parent(node->rel), meta->name);
        !meta->name.empty() && named != node->rel) {
      auto renamed = drive_local_plan_rename(context, node->rel, named, now_ms);
      if (!renamed) return std::unexpected(renamed.error());
      jobs = std::move(*renamed);
      at = named;
    }
    if (auto marked =
            drive_store_set_node_state(context.store, node->table_id, node->node_id, NodeState::Modified);
        !marked)
      return std::unexpected(marked.error());
    DriveJob job = job_for_node(JobKind::Upload, at, *node);
    job.expected_version = node->version;
    jobs.push_back(std::move(job));
    return jobs;
  }

  if (entry) {
    // The file took the place of its predecessor removed a moment ago and continues its item.
    DriveJob job = drive_job_new(JobKind::Upload, std::string(path));
    job.node_id = entry->node_id;
    job.table_id = entry->table_id;
    job.expected_version = entry->expected_version;
    jobs.push_back(std::move(job));
    return jobs;
  }

  bool item_forgotten = false;
  if (meta->identity && meta->is_placeholder) {
    if (auto identity = drive_split_identity(*meta->identity)) {
      auto known = drive_store_node_by_id(context.store, identity->first, identity->second);
      if (!known) return std::unexpected(known.error());
      // A placeholder the file system moved without telling us: its row still names the old place.
      if (*known && !drive_rel_equal((*known)->rel, path)) {
        std::optional<LocalMeta> shown = context.host.stat((*known)->rel);
        if (!shown) return drive_local_plan_rename(context, (*known)->rel, path, now_ms);
        // The item is shown at its row's place by a placeholder of its own: this one is a copy the engine
        // set aside (kept from a folder removed on the service, whose item the service then showed again at
        // the old place). It holds what the user made and goes up as an item of its own.
        item_forgotten = shown->is_placeholder && shown->identity == meta->identity;
        // In sync with none of its data here it holds nothing the user made: it is a second view of the item
        // shown there (left behind where rebuilt records lost its row). Sent up as new, its read failed until
        // the upload gave up, and it stayed here without a row. It goes, as any stale placeholder of the item.
        if (item_forgotten && meta->in_sync && drive_holds_only_service_data(*meta, *meta->identity)) {
          (void)context.host.remove(path);
          return jobs;
        }
      } else {
        item_forgotten = !*known;
      }
    }
  }
  // A placeholder whose item has no row anywhere was let go of by the engine itself: moved here with its
  // folder from another drive (whose old copy goes to the trash), or kept from a folder removed on the
  // service. Left alone it would never reach the service.
  if (meta->is_placeholder && meta->in_sync && !item_forgotten) return jobs;
  // One with none of its data here holds nothing of the user's: its bytes are its item's, on the service
  // alone. Sent up as new, its read failed until the upload gave up, and it stayed here without a row. Its
  // item moves to where it is shown instead; the move's report brings the row, and an item the service no
  // longer holds takes the placeholder with it.
  if (item_forgotten && meta->identity && drive_holds_only_service_data(*meta, *meta->identity)) {
    auto moved = forgotten_item_moved(context, path, path, path);
    if (!moved) return std::unexpected(moved.error());
    if (*moved) {
      jobs.push_back(std::move(**moved));
      return jobs;
    }
  }
  jobs.push_back(new_item_job(std::string(path), meta->is_dir));
  return jobs;
}

StoreResult<std::vector<DriveJob>> drive_local_plan_rename(LocalPlanContext& context, std::string_view from,
                                                           std::string_view to, int64_t now_ms) {
  std::optional<std::string> seen;
  std::optional<ScannedPlaceholder> seen_file;
  if (context.scanned)
    if (auto at = context.scanned->find(std::string(from)); at != context.scanned->end()) {
      if (at->second.is_dir) {
        // A folder that took another item since the scan (one the service made at its name, taken on by the
        // folder here) shows that item now: its move away takes that item to the trash. Taken at the scan's
        // word, the move trashed the item the scan saw, long gone, and the one the folder showed stayed on
        // the service with no row.
        if (std::optional<LocalMeta> shown = context.host.stat(to);
            shown && shown->is_dir && shown->is_placeholder && shown->identity) {
          auto now_shows = drive_split_identity(*shown->identity);
          auto scan_saw = drive_split_identity(at->second.identity);
          if (now_shows && scan_saw && now_shows->first == scan_saw->first) at->second.identity = *shown->identity;
        }
        const std::string folder = at->second.identity;
        auto away = folder_moved_away_before_relisted(context, from, to, folder);
        if (!away) return std::unexpected(away.error());
        if (!away->empty()) return away;
      } else {
        seen = at->second.identity;
        seen_file = at->second;
      }
    }
  // What the scan saw at the old place went with the rename: a removal there later is of something else. A
  // folder gone from its new place already (removed there, or renamed on, by a notice still to come) takes
  // it along: that notice's removal trashes what the user saw in it, as at the old place. Dropped, the folder
  // stayed on the service without a row.
  bool carried_on = false;
  std::map<std::string, ScannedPlaceholder> taken;  // what went with the rename, when not carried on
  if (context.scanned) {
    std::map<std::string, ScannedPlaceholder> carried;
    auto folder = context.scanned->find(std::string(from));
    const bool carry = folder != context.scanned->end() && folder->second.is_dir && !context.host.stat(to);
    carried_on = carry;
    std::erase_if(*context.scanned, [&](auto& entry) {
      std::optional<std::string> below = drive_path_moved_with(entry.first, from, to);
      if (!drive_rel_equal(entry.first, from) && !below) return false;
      if (carry) {
        ScannedPlaceholder kept = entry.second;
        if (!below) kept.renamed_here = true;
        carried.insert_or_assign(below ? *below : std::string(to), std::move(kept));
      } else {
        taken.insert_or_assign(below ? *below : std::string(to), entry.second);
      }
      return true;
    });
    for (auto& [rel, seen_there] : carried) context.scanned->insert_or_assign(rel, std::move(seen_there));
  }
  auto stored = drive_store_node_by_rel(context.store, from);
  if (!stored) return std::unexpected(stored.error());
  // So do the rows shown below it since the records were rebuilt: that removal takes them along too.
  if (carried_on && !*stored)
    if (auto followed = rows_below_carried(context, from, to); !followed)
      return std::unexpected(followed.error());
  if (!*stored || other_item_came_to(context, **stored, from, to)) {
    // Gone from its new name already, the item may only have moved on with a folder above it renamed later
    // in this batch: its placeholder, there, still names it, and the move goes up before the folder's.
    std::string shown_at(to);
    if (!context.host.stat(to)) {
      auto carried = carried_by_folder_moves(context, to);
      if (!carried) return std::unexpected(carried.error());
      if (*carried) shown_at = std::move(**carried);
    }
    auto forgotten = forgotten_item_moved(context, from, to, shown_at, taken);
    if (!forgotten) return std::unexpected(forgotten.error());
    if (*forgotten) {
      std::vector<DriveJob> jobs{std::move(**forgotten)};
      auto inside = drive_store_take_jobs_below(context.store, from, to);
      if (!inside) return std::unexpected(inside.error());
      for (DriveJob& job : *inside) jobs.push_back(std::move(job));
      if (!*stored)
        if (auto followed = rows_below_follow(context, from, to, shown_at); !followed)
          return std::unexpected(followed.error());
      // What no notice brought into the folder (a file written here while the records were rebuilt) goes up
      // at the new place, as for a folder with a row; left, it waited for the next start's scan.
      if (!*stored && context.host.stat(to).value_or(LocalMeta{}).is_dir)
        if (auto unrecorded = plan_unrecorded_below(context, std::string(to), now_ms, jobs, true); !unrecorded)
          return std::unexpected(unrecorded.error());
      return jobs;
    }
    auto away = moved_away_before_relisted(context, from, to, seen);
    if (!away) return std::unexpected(away.error());
    if (!away->empty()) return away;
    auto saved = saved_item_renamed(context, from, to, now_ms);
    if (!saved) return std::unexpected(saved.error());
    if (!saved->empty()) return saved;
    if (seen_file) {
      auto anew = saved_anew_before_relisted(context, from, to, *seen_file);
      if (!anew) return std::unexpected(anew.error());
      if (!anew->empty()) return anew;
    }
    // A placeholder the scan saw, renamed to a name that is gone already or ignored (an editor's backup
    // while it saves anew): the item left the folder, as by a removal.
    // So is one whose new name a change from the service gave another item meanwhile: the renamed file was
    // set aside under a conflict name and goes up from there as a file of its own.
    std::optional<LocalMeta> now = context.host.stat(to);
    const bool taken_by_another = seen && now && !now->is_dir && now->is_placeholder && now->identity &&
                                  *now->identity != *seen && !set_aside_without_its_data(context, to, *seen);
    if (seen && (drive_path_has_ignored_part(to) || !now || taken_by_another)) {
      if (!now && renamed_on_later(context, from, to, *seen)) return std::vector<DriveJob>{};
      return trash_scanned_item(context, from, *seen);
    }
    return drive_local_plan_changed(context, to, now_ms);
  }
  const DriveNode node = **stored;
  std::vector<DriveJob> jobs;

  // A change from the service between the rename and its planning gave the name the file ends at (after
  // this batch's later renames) to another item, in any letter case: the renamed file was set aside under a
  // conflict name and goes up from there as a file of its own. The item left the place the user gave it, as
  // by a removal. Taken for the item, the rename moved the row onto the other item's placeholder (the rows'
  // paths are unique in any letter case: the other's row went) and sent the item there beside it.
  if (!node.is_dir && !drive_rel_equal(from, to)) {
    const std::string identity = drive_identity(node.table_id, node.node_id);
    const std::string went = drive_local_path_after_batch(context, to, true);
    std::optional<LocalMeta> now = context.host.stat(went);
    if (now && !now->is_dir && now->is_placeholder && now->in_sync && now->identity &&
        *now->identity != identity && !set_aside_without_its_data(context, went, identity)) {
      if (auto deleted = drive_store_delete_node(context.store, node.table_id, node.node_id); !deleted)
        return std::unexpected(deleted.error());
      jobs.push_back(job_for_node(JobKind::Trash, std::string(from), node));
      return jobs;
    }
  }

  std::optional<SafeSaveEntry> entry;
  if (!node.is_dir) {
    entry = drive_safesave_take_recent(context.safe_saves, to, now_ms);
    if (entry && entry->table_id == node.table_id && entry->node_id != node.node_id) {
      // Moved onto the place of a file of the same drive removed a moment ago: it replaces that file.
      if (auto deleted = drive_store_delete_node(context.store, node.table_id, node.node_id); !deleted)
        return std::unexpected(deleted.error());
      DriveJob job = job_for_node(JobKind::Replace, std::string(to), node);
      job.expected_version = entry->expected_version;
      job.target = entry->node_id;
      job.source_sha256 = node.sha256;
      jobs.push_back(std::move(job));
      return jobs;
    }
    if (drive_is_editor_temp_name(drive_path_file_name(to))) {
      // An editor set the old file aside; the new content usually arrives at the old path next.
      drive_safe_save_record(context.safe_saves, SafeSaveEntry{node.version, node.rel, node.table_id,
                                                               node.node_id, std::string(to), now_ms});
      return jobs;
    }
  }

  // A change from the service between the rename and its planning made the file again at its old path (the
  // row was still there): that placeholder holds nothing of the user's, who moved the file away. After a
  // rename in letter case only, the old name finds the renamed file itself.
  if (auto left = drive_rel_equal(from, to) ? std::nullopt : context.host.stat(from);
      left && !node.is_dir && !left->is_dir && left->is_placeholder && left->in_sync &&
      left->identity == drive_identity(node.table_id, node.node_id))
    (void)context.host.remove(from);

  std::optional<RootMatch> source = drive_resolve_root(context.roots, from);
  std::optional<RootMatch> target;
  if (!drive_path_outside_roots(context.roots, to)) target = drive_resolve_root(context.roots, to);
  if (!target || !source || source->table_id != target->table_id) {
    auto deleted = drive_store_delete_subtree(context.store, from);
    if (!deleted) return std::unexpected(deleted.error());
    // The same for a folder: what the service put into it between the rename and its planning stands at the
    // old place again, the folder around it made again.
    if (node.is_dir)
      if (auto kept = keep_rows_still_shown(context, from, *deleted); !kept) return std::unexpected(kept.error());
    if (node.is_dir)
      if (auto noted = drive_store_note_trash_content(context.store, node, *deleted); !noted)
        return std::unexpected(noted.error());
    if (target) {
      DriveJob made = new_item_job(std::string(to), node.is_dir);
      // Moved from another drive onto the place of a file of this one removed a moment ago: it continues
      // that file's item, as a file put back there would. Sent up as new, it found the name still taken by
      // the removed item, went up under a conflict name, and the removed item stayed on the service with
      // its row here naming a file that is gone.
      if (entry && entry->table_id == target->table_id) {
        // Put back under the removed file's name in other letter case, the item takes the name the folder
        // now shows before its content goes up, as a file saved anew under it does. Sent under the old
        // name, its row named the file as the folder does not.
        auto continued = drive_store_node_by_id(context.store, entry->table_id, entry->node_id);
        if (!continued) return std::unexpected(continued.error());
        if (*continued && (*continued)->rel != to) {
          auto renamed = drive_local_plan_rename(context, (*continued)->rel, to, now_ms);
          if (!renamed) return std::unexpected(renamed.error());
          for (DriveJob& job : *renamed) jobs.push_back(std::move(job));
        }
        if (auto marked = drive_store_set_node_state(context.store, entry->table_id, entry->node_id,
                                                     NodeState::Modified);
            !marked)
          return std::unexpected(marked.error());
        made.node_id = entry->node_id;
        made.table_id = entry->table_id;
        made.expected_version = entry->expected_version;
      }
      jobs.push_back(std::move(made));
    }
    jobs.push_back(job_for_node(JobKind::Trash, std::string(from), node));
    return jobs;
  }
  if (auto renamed =
          drive_store_rename_subtree(context.store, from, to, node.server_path, target->server_path);
      !renamed)
    return std::unexpected(renamed.error());
  jobs.push_back(job_for_node(JobKind::Move, std::string(to), node));
  // An edit of the file still waiting to go up goes with it. Left at the old name, it named nothing here once
  // the records were rebuilt: the relist took the renamed file for content of its own beside the item and set
  // it aside as a conflict, bringing back the version the edit had replaced.
  if (!node.is_dir)
    if (auto followed = drive_store_follow_uploads(context.store, node.table_id, node.node_id, from, to);
        !followed)
      return std::unexpected(followed.error());
  if (node.is_dir) {
    // Work queued inside the folder goes with it, after the folder's own move: sent to the new place before
    // the service has the folder there, it would make a second folder of that name; left at the old path, a
    // new file's upload would find nothing there and be done without it.
    auto inside = drive_store_take_jobs_below(context.store, from, to);
    if (!inside) return std::unexpected(inside.error());
    for (DriveJob& job : *inside) jobs.push_back(std::move(job));
    // So do removals waiting out the save window: their rows moved with the folder.
    drive_safesave_move_with(context.safe_saves, from, to);
    if (auto unrecorded = plan_unrecorded_below(context, std::string(to), now_ms, jobs); !unrecorded)
      return std::unexpected(unrecorded.error());
  }
  return jobs;
}

namespace {

// Whether this batch's later renames leave at `path` another file item of `removed`'s drive (known by its row
// at the name it is renamed from), in place of the removed file.
StoreResult<bool> item_renamed_onto_later(LocalPlanContext& context, const DriveNode& removed,
                                          std::string_view path) {
  if (removed.is_dir) return false;
  bool onto = false;
  for (const LocalEvent& event : context.later) {
    if (const auto* gone = std::get_if<LocalRemoved>(&event); gone && drive_rel_equal(gone->path, path)) {
      onto = false;
      continue;
    }
    const auto* rename = std::get_if<LocalRenamed>(&event);
    if (!rename) continue;
    if (drive_rel_equal(rename->from, path)) {
      onto = false;
      continue;
    }
    if (!drive_rel_equal(rename->to, path)) continue;
    // A file without a row renamed there is a save by replace: new content for what stands there.
    auto moving = drive_store_node_by_rel(context.store, rename->from);
    if (!moving) return std::unexpected(moving.error());
    if (*moving)
      onto = !(*moving)->is_dir && (*moving)->table_id == removed.table_id &&
             (*moving)->node_id != removed.node_id;
  }
  return onto;
}

}  // namespace

StoreResult<std::vector<DriveJob>> drive_local_plan_removed(LocalPlanContext& context, std::string_view path,
                                                            int64_t now_ms) {
  std::vector<DriveJob> jobs;
  if (drive_path_has_ignored_part(path)) return jobs;
  std::optional<LocalMeta> now = context.host.stat(path);
  auto stored = drive_store_node_by_rel(context.store, path);
  if (!stored) return std::unexpected(stored.error());
  // A file at the path again continues the removed one: the change that brought it plans it. Without a
  // row (records rebuilt, relist not through) there is nothing for it to continue: the placeholder the
  // start-up scan saw there was removed and the new file goes up as a file of its own. Dropped, the
  // removal was lost, and the relist brought the old item back and set the new file aside.
  if (now && !now->is_dir && !(now->is_placeholder && now->identity)) {
    if (!*stored) {
      if (!context.scanned || !context.scanned->contains(std::string(path))) {
        auto continued = saved_anew_over_waiting_upload(context, path, std::nullopt, now_ms);
        if (!continued) return std::unexpected(continued.error());
        if (*continued) return jobs;
      }
      return removed_before_relisted(context, path);
    }
    auto onto = item_renamed_onto_later(context, **stored, path);
    if (!onto) return std::unexpected(onto.error());
    if (!*onto) return jobs;
    // Unless a later rename of this batch brings another item of the drive there, and the file at the path
    // is that item's, saved anew since: the removed item goes to the trash, ahead of the other's move to its
    // place. Taken for a continuation, the removal never went up: the move found the name taken on the
    // service, and the other item went under a conflict name with the user's save in it.
    if (auto deleted = drive_store_delete_subtree(context.store, path); !deleted)
      return std::unexpected(deleted.error());
    jobs.push_back(job_for_node(JobKind::Trash, std::string(path), **stored));
    return jobs;
  }
  // Nor is a folder made anew at the path (no placeholder) the removed one: the removal still goes up first.
  // Taken for the removed folder, the new one went up onto the old item and what it held stayed there.
  // Nor a placeholder of another item than the scan saw there (renamed onto the path since, in any letter
  // case): taken for the removed file, the removal never went up and the relist brought the file back.
  // Nor what a later rename of this batch puts at the path (a folder renamed onto the removed one's name):
  // taken for the removed item, the removal never went up, and the rename's rows collided with those still
  // below the path.
  if (!*stored) {
    const bool replaced = now && renamed_onto_later_in_batch(context, path);
    if (now && !replaced && !(now->is_dir && !now->is_placeholder) &&
        !shows_another_than_scanned(context, path, *now))
      return jobs;
    auto taken = removed_before_relisted(context, path);
    if (!taken || (now && !replaced)) return taken;
    auto inside = taken_from_unrecorded_folder(context, path);
    if (!inside) return inside;
    std::ranges::move(*inside, std::back_inserter(*taken));
    return taken;
  }
  const DriveNode& node = **stored;
  // A placeholder of another item renamed onto the path before this removal was planned (in any letter
  // case) replaces the removed file once its rename is planned, as one renamed there a moment later does.
  // Dropped, the removal never went up, and the rename went up as a plain move beside the removed file.
  if (now && !now->is_dir) {
    if (node.is_dir || now->identity == drive_identity(node.table_id, node.node_id)) return jobs;
    drive_safe_save_record(
        context.safe_saves,
        SafeSaveEntry{node.version, std::string(path), node.table_id, node.node_id, {}, now_ms});
    return jobs;
  }
  // A folder at the path again that is not the removed one's placeholder was made anew (removed and made
  // again before the batch ran): the removal still goes up, and the new folder after it, as a folder of
  // its own. Taken for the old one, the new folder was left without a row and the old one kept.
  if (now && (!node.is_dir || now->identity == drive_identity(node.table_id, node.node_id))) return jobs;
  if (node.is_dir) {
    auto deleted = drive_store_delete_subtree(context.store, path);
    if (!deleted) return std::unexpected(deleted.error());
    if (auto kept = keep_rows_still_shown(context, path, *deleted); !kept) return std::unexpected(kept.error());
    // While the records are relisted, a folder with a row may still hold placeholders the relist has not
    // given rows again (left out while a rename of the folder waited): the user saw those in it as well.
    // Unnoted, the folder's trash took them for items the service put there since and moved them out: the
    // removed files came back.
    std::vector<DriveNode> seen = std::move(*deleted);
    add_unless_noted(seen, take_scanned_below(context, path));
    if (auto noted = drive_store_note_trash_content(context.store, node, seen); !noted)
      return std::unexpected(noted.error());
    jobs.push_back(job_for_node(JobKind::Trash, std::string(path), node));
    auto moved_in = trash_moved_in(context, path, seen);
    if (!moved_in) return std::unexpected(moved_in.error());
    std::ranges::move(*moved_in, std::back_inserter(jobs));
    return jobs;
  }
  drive_safe_save_record(
      context.safe_saves,
      SafeSaveEntry{node.version, std::string(path), node.table_id, node.node_id, {}, now_ms});
  return jobs;
}

}  // namespace quorvel::drive
