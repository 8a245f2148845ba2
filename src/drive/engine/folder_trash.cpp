// What a folder's trash takes on the service: whatever the folder holds by then, which may be more than the
// user removed here.

#include <algorithm>
#include <deque>
#include <set>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "src/drive/engine/api.hpp"
#include "src/drive/engine/engine_steps.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/paths.hpp"
#include "src/drive/engine/roots.hpp"
#include "src/drive/engine/sync.hpp"
#include "src/drive/engine/upload.hpp"

namespace quorvel::drive {

namespace {

constexpr int64_t kTrashRecheckMs = 15'000;

// Whether the user saw the item as it now is before removing its folder here.
bool seen_as_it_is(const std::map<std::string, TrashContent>& seen, const RemoteNode& item) {
  auto found = seen.find(item.node_id);
  if (found == seen.end()) return false;
  if (item.node_type == NodeType::Folder) return true;
  const TrashContent& known = found->second;
  if (known.sha256 && item.sha256) return *known.sha256 == *item.sha256;
  // A placeholder without its bytes showed the item's size and time, as made from the service.
  if (!known.version && !known.sha256 && known.size && known.mtime_ms)
    return item.size_bytes == known.size && item.content_updated_at &&
           drive_parse_rfc3339_ms(*item.content_updated_at) == known.mtime_ms;
  return known.version == item.version;
}

// A listing may hold the folder's whole tree, so a walk down the folders meets an item again in the listing
// of each folder between. Both walks below take an item once: taken again, it was moved out twice (the
// second time under a conflict name, beside its own first name) or trashed twice. Whether it lies in the
// listed folder itself tells its parent from a folder below.
bool directly_in(const RemoteNode& item, std::string_view folder_path) {
  return drive_path_parent(drive_path_normalize(item.path)) == drive_path_normalize(folder_path);
}

// What a removal noted, in the form the note takes again for another folder.
std::vector<DriveNode> noted_content(const std::string& table,
                                     const std::map<std::string, TrashContent>& seen) {
  std::vector<DriveNode> content;
  for (const auto& [id, known] : seen) {
    DriveNode item;
    item.table_id = table;
    item.node_id = id;
    item.version = known.version;
    item.sha256 = known.sha256;
    item.is_dir = !known.size;  // nothing to note beyond the id
    item.size = known.size.value_or(0);
    item.mtime_ms = known.mtime_ms.value_or(0);
    content.push_back(std::move(item));
  }
  return content;
}

// The removed folder is gone from the service already (trashed there as well), yet what the user saw in it
// may still lie at its place: work from here made the folder again at its path before the removal was
// planned (an upload into it makes every folder of its path the service lacks), and went into that one, with
// rows naming the old folder. Taken for gone with the folder, those items came back here with the folders
// made again. When the folders made again hold nothing else, the one at the folder's place goes to the trash
// in its stead, as the user's removal meant; else the items go item by item and what the user never saw there
// stays. Answers whether anything went.
boost::asio::awaitable<DriveResult<bool>> trash_what_is_left_at_its_place(Engine& engine,
                                                                          const DriveJob& trash) {
  DriveEngineShared& shared = *engine.shared;
  const std::string& table = *trash.table_id;
  auto seen = drive_store_trash_content(*shared.store, table, *trash.node_id);
  if (!seen) co_return std::unexpected(drive_store_error(seen.error()));
  if (std::ranges::none_of(*seen, [&](const auto& known) { return known.first != *trash.node_id; }))
    co_return false;
  std::optional<RootMatch> root = drive_resolve_root(drive_engine_roots_snapshot(shared), trash.rel);
  if (!root || root->table_id != table) co_return false;
  std::vector<DriveJob> left;
  std::optional<std::string> place;   // the folder made again at the removed one's place
  std::vector<DriveNode> made_again;  // the folders below it
  bool only_what_was_seen = true;
  std::deque<std::string> folders{drive_server_path(root->server_path)};
  std::set<std::string> met;  // node ids
  while (!folders.empty()) {
    const std::string path = std::move(folders.front());
    folders.pop_front();
    const bool at_place = made_again.empty() && !place;
    for (std::optional<std::string> cursor;;) {
      auto page = co_await drive_api_find(shared.app.request, table, path, cursor);
      if (!page) {
        if (page.error().is("NOT_FOUND")) break;
        co_return std::unexpected(std::move(page.error()));
      }
      for (const RemoteNode& item : page->items) {
        if (!met.insert(item.node_id).second) continue;
        if (at_place && directly_in(item, path)) place = item.parent_id;
        // Shown elsewhere here since: the user keeps it there.
        auto row = drive_store_node_by_id(*shared.store, table, item.node_id);
        if (!row) co_return std::unexpected(drive_store_error(row.error()));
        if (item.node_type == NodeType::Folder) {
          if (*row) {
            only_what_was_seen = false;
            continue;
          }
          DriveNode folder;
          folder.table_id = table;
          folder.node_id = item.node_id;
          folder.is_dir = true;
          made_again.push_back(std::move(folder));
          folders.push_back(item.path);
          continue;
        }
        if (*row || !seen_as_it_is(*seen, item)) {
          only_what_was_seen = false;
          continue;
        }
        const std::string path_now = drive_path_normalize(item.path);
        auto below = drive_path_strip_prefix(path_now, root->server_path);
        DriveJob job = drive_job_new(JobKind::Trash, below ? drive_path_join(trash.rel, *below) : trash.rel);
        job.node_id = item.node_id;
        job.table_id = table;
        job.expected_version = item.version;
        left.push_back(std::move(job));
      }
      if (!page->has_more || !page->next_cursor) break;
      cursor = page->next_cursor;
    }
  }
  if (left.empty()) co_return false;
  log::info(kEngineLogTarget,
            "drive: {} is gone on the server; trashing the {} item(s) of it still at its place", trash.rel,
            left.size());
  if (only_what_was_seen && place) {
    // The folder's trash takes what was noted for the removed one, and the folders made again below it.
    DriveNode folder;
    folder.table_id = table;
    folder.node_id = *place;
    std::vector<DriveNode> content = noted_content(table, *seen);
    for (DriveNode& below : made_again) content.push_back(std::move(below));
    if (auto noted = drive_store_note_trash_content(*shared.store, folder, content); !noted)
      co_return std::unexpected(drive_store_error(noted.error()));
    DriveJob instead = drive_job_new(JobKind::Trash, trash.rel);
    instead.node_id = *place;
    instead.table_id = table;
    left = {std::move(instead)};
  }
  if (auto forgot = drive_store_forget_trash_content(*shared.store, table, *trash.node_id); !forgot)
    co_return std::unexpected(drive_store_error(forgot.error()));
  drive_store_enqueue_job(*shared.store, left);
  co_return true;
}

}  // namespace

boost::asio::awaitable<DriveResult<bool>> drive_engine_move_out_before_trash(Engine& engine,
                                                                             const DriveJob& trash) {
  DriveEngineShared& shared = *engine.shared;
  if (!trash.node_id || !trash.table_id) co_return false;
  const std::string& table = *trash.table_id;
  auto folder = co_await drive_api_stat(shared.app.request, table, *trash.node_id);
  if (!folder) {
    if (folder.error().is("NOT_FOUND") || folder.error().is("GONE"))
      co_return co_await trash_what_is_left_at_its_place(engine, trash);
    co_return std::unexpected(std::move(folder.error()));
  }
  if (folder->node_type != NodeType::Folder) co_return false;
  auto seen = drive_store_trash_content(*shared.store, table, *trash.node_id);
  if (!seen) co_return std::unexpected(drive_store_error(seen.error()));
  // A trash queued before this computer noted what a removal took: only the rows tell.
  const bool noted = !seen->empty();
  // This computer may show the folder again, with what the user or the service put in it since: a folder
  // made here at its place took the service's folder for its own (a mkdir answers with the folder already
  // there), or a start's check against the service brought items of it back, making the folder here again.
  // Its trash would take those; what the removal took goes up item by item instead. The place is the removed
  // folder's own, or the one here of the path the service holds it at (renamed here before its removal, with
  // the rename not yet up): a folder made at either goes up into this one. A folder of another node of this
  // drive moved to that place is not it; one moved in from another drive is made anew in this one, and its
  // mkdir answers with the folder still at that path, which its contents went into already.
  auto shown = drive_store_node_by_id(*shared.store, table, *trash.node_id);
  if (!shown) co_return std::unexpected(drive_store_error(shown.error()));
  const DriveRoots roots = drive_engine_roots_snapshot(shared);
  std::string shown_rel;
  bool needs_row = false;  // the folder shown again has no row yet: its mkdir answers with the folder
  if (*shown) {
    shown_rel = (*shown)->rel;
  } else {
    std::vector<std::string> places{trash.rel};
    if (auto at_path = drive_engine_local_rel(roots, table, drive_path_normalize(folder->path));
        at_path && !drive_rel_equal(at_path->rel, trash.rel))
      places.push_back(std::move(at_path->rel));
    const std::string this_drive = drive_identity(table, "");
    for (const std::string& place : places) {
      auto meta = shared.host->stat(place);
      if (!meta || !meta->is_dir ||
          (meta->identity && *meta->identity != drive_identity(table, *trash.node_id) &&
           meta->identity->starts_with(this_drive)))
        continue;
      auto held = drive_store_node_by_rel(*shared.store, place);
      if (!held) co_return std::unexpected(drive_store_error(held.error()));
      if (*held) continue;
      shown_rel = place;
      needs_row = true;
      break;
    }
  }

  // The rows below the removed folder went with its removal here: an item of the folder that has a row is
  // one this computer shows elsewhere, moved in by the service after this computer last listed the folder.
  // One that has no row and is not among what the removal took (or changed since) was put there by the
  // service meanwhile: the user never saw it, and it goes to the folder's own folder instead.
  std::vector<DriveJob> back;
  std::vector<DriveJob> out;
  std::vector<std::string> taken;            // names given to items moved out
  std::vector<DriveJob> removed;             // what the removal took, from a folder shown here again
  std::vector<std::string> removed_folders;  // the folders among them
  bool waiting = false;                      // on a move already queued
  struct Listed {
    std::string path;
    // The local path of a folder this computer shows (the removed one shown again, or one below it): what
    // the removal took from it is trashed item by item. Empty for a folder whose own trash takes it all.
    std::string kept_rel;
  };
  // Items the user never saw go up to the folder's own folder. When this computer no longer shows that one
  // (removed here as well, its own trash still to come), the service may hold the removed folder elsewhere
  // by now, moved out of it in turn: they go where the folder now is, which the service still has.
  const std::string out_folder(drive_path_parent(trash.rel));
  std::optional<std::string> out_on_service;
  if (!shared.host->stat(out_folder)) out_on_service = drive_path_parent(drive_path_normalize(folder->path));
  auto out_rel = [&](const RemoteNode& item) {
    if (out_on_service)
      if (auto local = drive_engine_local_rel(
              roots, table, drive_path_join(*out_on_service, drive_path_file_name(item.path))))
        return std::move(local->rel);
    return drive_path_join(out_folder, drive_path_file_name(item.path));
  };
  // Where the removed folder stands on the service, as a path here: it holds its name there until its trash.
  std::string held_there = trash.rel;
  if (auto at_path = drive_engine_local_rel(roots, table, drive_path_normalize(folder->path)))
    held_there = std::move(at_path->rel);
  std::deque<Listed> folders{{folder->path, shown_rel}};
  std::set<std::string> met;  // node ids
  while (!folders.empty()) {
    const std::string path = std::move(folders.front().path);
    const std::string kept_rel = std::move(folders.front().kept_rel);
    folders.pop_front();
    std::optional<std::string> cursor;
    for (;;) {
      auto page = co_await drive_api_find(shared.app.request, table, path, cursor);
      if (!page) {
        if (page.error().is("NOT_FOUND")) break;
        co_return std::unexpected(std::move(page.error()));
      }
      // A folder inside that the user removed here first, its own trash still to go up: what its removal
      // took was noted for it, not for this folder, and goes with this trash all the same.
      if (noted)
        for (const RemoteNode& item : page->items) {
          if (item.node_type != NodeType::Folder || seen->contains(item.node_id)) continue;
          auto inner = drive_store_trash_content(*shared.store, table, item.node_id);
          if (!inner) co_return std::unexpected(drive_store_error(inner.error()));
          seen->merge(*inner);
        }
      for (const RemoteNode& item : page->items) {
        if (!met.insert(item.node_id).second) continue;
        auto row = drive_store_node_by_id(*shared.store, table, item.node_id);
        if (!row) co_return std::unexpected(drive_store_error(row.error()));
        // A move out that has not gone through yet (retried after an error) still holds the trash back.
        auto moving = drive_store_move_queued(*shared.store, table, item.node_id);
        if (!moving) co_return std::unexpected(drive_store_error(moving.error()));
        if (*moving) {
          waiting = true;
          continue;
        }
        if (*row) {
          // Shown in this very folder: it stays, and so does what lies below it that the user still sees.
          if (!shown_rel.empty() && drive_path_within((*row)->rel, shown_rel)) {
            if (item.node_type == NodeType::Folder) folders.push_back({item.path, (*row)->rel});
            continue;
          }
          // A row whose place shows nothing while a change there (of the item, or of a folder above it) waits
          // for its batch: the batch gives the row its new place, and the trash looks again after it. Taken
          // for gone with the folder, an item the service had moved into the removed folder went to the trash
          // with it, and the file left the place the user's rename had just taken it to.
          if (!shared.host->stat((*row)->rel) && drive_engine_unplanned_change_at(engine.loop, (*row)->rel)) {
            waiting = true;
            continue;
          }
          // A row inside the removed folder, which this computer does not show, with nothing at its place:
          // work that settled after the removal left it. Moved "back" there, the item stayed where it is and
          // the trash looked again, without end; it goes with the folder the user removed. So does one whose
          // folder this computer does not show either, wherever the row puts it: that folder went from here
          // (removed, or renamed with the row left behind), and a move "back" finds no folder on the service
          // to go into, or the removed one itself.
          if (!shared.host->stat((*row)->rel) &&
              ((shown_rel.empty() && drive_path_within((*row)->rel, trash.rel)) ||
               !shared.host->stat(drive_path_parent((*row)->rel)))) {
            if (auto dropped = drive_store_delete_node(*shared.store, table, item.node_id); !dropped)
              co_return std::unexpected(drive_store_error(dropped.error()));
            continue;
          }
          // What lies below an item moved back goes with it.
          if (std::ranges::any_of(
                  back, [&](const DriveJob& job) { return drive_path_within((*row)->rel, job.rel); }))
            continue;
          DriveJob job = drive_job_new(JobKind::Move, (*row)->rel);
          job.node_id = item.node_id;
          job.table_id = table;
          back.push_back(std::move(job));
          continue;
        }
        // A file this computer sent up whose answer was lost is one the user saw here before removing it.
        bool sent_from_here = false;
        if (item.node_type == NodeType::File && item.sha256) {
          auto sent =
              drive_store_sent_from_here(*shared.store, table, drive_path_normalize(item.path), *item.sha256);
          if (!sent) co_return std::unexpected(drive_store_error(sent.error()));
          sent_from_here = *sent;
          // An edit of an item the user saw, its commit unanswered, and the file renamed here since: the
          // rename moved the item, with those bytes, away from the path the edit went up at.
          if (!sent_from_here && noted && seen->contains(item.node_id)) {
            auto bytes = drive_store_sent_bytes(*shared.store, table, *item.sha256);
            if (!bytes) co_return std::unexpected(drive_store_error(bytes.error()));
            sent_from_here = *bytes;
          }
        }
        if (!noted || seen_as_it_is(*seen, item) || sent_from_here) {
          if (!kept_rel.empty()) {
            DriveJob job =
                drive_job_new(JobKind::Trash, drive_path_join(kept_rel, drive_path_file_name(item.path)));
            job.node_id = item.node_id;
            job.table_id = table;
            if (item.node_type == NodeType::Folder) removed_folders.push_back(item.node_id);
            removed.push_back(std::move(job));
          } else if (item.node_type == NodeType::Folder && noted) {
            folders.push_back({item.path, {}});
          }
          continue;
        }
        // The removed folder keeps its own name on the service until its trash goes up: an item of that name
        // moved out beside it was refused, and moved again under a conflict name that a folder the user then
        // renamed to that name here took in turn.
        auto exists = [&](std::string_view rel) {
          return shared.host->stat(rel).has_value() || drive_rel_equal(rel, trash.rel) ||
                 drive_rel_equal(rel, held_there) ||
                 std::ranges::any_of(taken, [&](const std::string& t) { return drive_rel_equal(t, rel); });
        };
        std::string rel = out_rel(item);
        auto held = drive_store_node_by_rel(*shared.store, rel);
        if (!held) co_return std::unexpected(drive_store_error(held.error()));
        if (*held || exists(rel)) {
          auto free = drive_sync_conflict_name(*shared.store, exists, engine.label, rel);
          if (!free) co_return std::unexpected(drive_local_io_error(free.error()));
          rel = std::move(*free);
        }
        log::info(kEngineLogTarget,
                  "drive: moving {} out of {} before its trash; it came after {} was removed here", item.path,
                  trash.rel, trash.rel);
        taken.push_back(rel);
        DriveJob job = drive_job_new(JobKind::Move, std::move(rel));
        job.node_id = item.node_id;
        job.table_id = table;
        out.push_back(std::move(job));
      }
      if (!page->has_more || !page->next_cursor) break;
      cursor = page->next_cursor;
    }
  }
  const bool moving_now = !back.empty() || !out.empty();
  if (!moving_now && !waiting) {
    if (shown_rel.empty()) co_return false;
    if (!removed.empty())
      log::info(kEngineLogTarget, "drive: {} is here again; trashing the {} item(s) its removal took",
                trash.rel, removed.size());
    // A folder among them goes to the trash on its own, and takes what the removal took, no more: what the
    // service put there since moves out first, as from the removed folder itself. Without a note of its
    // own, its trash would take everything it holds.
    std::vector<DriveNode> content = noted_content(table, *seen);
    for (const std::string& id : removed_folders) {
      DriveNode subfolder;
      subfolder.table_id = table;
      subfolder.node_id = id;
      if (auto noted = drive_store_note_trash_content(*shared.store, subfolder, content); !noted)
        co_return std::unexpected(drive_store_error(noted.error()));
    }
    if (auto forgot = drive_store_forget_trash_content(*shared.store, table, *trash.node_id); !forgot)
      co_return std::unexpected(drive_store_error(forgot.error()));
    if (needs_row) removed.push_back(drive_job_new(JobKind::Mkdir, shown_rel));
    drive_store_enqueue_job(*shared.store, removed);
    co_return true;
  }
  if (!back.empty())
    log::info(kEngineLogTarget,
              "drive: moving {} item(s) out of {} before its trash, where this computer shows them",
              back.size(), trash.rel);
  std::vector<DriveJob> jobs = std::move(back);
  for (DriveJob& job : out) jobs.push_back(std::move(job));
  DriveJob again = drive_job_new(JobKind::Trash, trash.rel);
  again.node_id = trash.node_id;
  again.table_id = trash.table_id;
  again.expected_version = trash.expected_version;
  again.target = trash.target;
  // Behind moves that are retrying, the trash looks again later rather than at once, again and again.
  if (!moving_now) again.next_at_ms = base::now_ms() + kTrashRecheckMs;
  jobs.push_back(std::move(again));
  drive_store_enqueue_job(*shared.store, jobs);
  co_return true;
}

}  // namespace quorvel::drive
