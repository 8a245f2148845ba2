// The job pass and the service operations of each kind of job.

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "src/drive/engine/conflict.hpp"
#include "src/drive/engine/jobs.hpp"
#include "src/drive/engine/names.hpp"
#include "src/drive/engine/node_store.hpp"
#include "src/drive/engine/paths.hpp"
#include "src/drive/engine/sync.hpp"
#include "src/drive/engine/upload.hpp"
#include "src/drive/engine/upload_settle.hpp"

namespace quorvel::drive {
namespace {

// How long a folder made again waits for the trash of the one it replaces before it asks again.
constexpr int64_t kMkdirBehindTrashMs = 15'000;
// How long an upload whose file left by a change not yet planned waits: about the batch's quiet time.
constexpr int64_t kBehindBatchMs = 2'000;

using Done = DriveResult<void>;

// An upload whose file left its row's place by a change still waiting for its batch (renamed or removed a
// moment ago): the batch decides what becomes of the edit, and the upload runs after it, at the row's new
// place. Run now, it would find nothing there and be done, the edit never sent.
bool upload_waits_for_plan(Engine& engine, const DriveJob& job) {
  if (job.kind != JobKind::Upload || engine.loop.pending_events.empty()) return false;
  std::string rel = job.rel;
  if (job.node_id && job.table_id)
    if (auto row = drive_store_node_by_id(*engine.shared->store, *job.table_id, *job.node_id); row && *row)
      rel = (*row)->rel;
  return !engine.shared->host->stat(rel) && drive_engine_unplanned_change_at(engine.loop, rel);
}

// A new item inside a folder whose move is still queued (tried and waiting for its retry) goes up after the
// move. Made first, it made the folder again at the folder's new path on the service; the move then found that
// name taken and went up under a conflict name, and the folder made again kept rows with nothing here.
// While the records are relisted a folder may have no row yet: its placeholder names the item that moves.
// So does one inside a folder whose rename still waits for its batch (held back while the records are
// relisted): sent first, the service made the folder anew at the path the user gave it, and the rename, when
// planned, found that path taken by a folder of the service's.
// A move queued before a move of a folder above it (a rename of the folder heard twice queues the folder's
// move again, behind the moves of what it holds) waits for that one. Sent first, it went to the folder's new
// path on the service, where another folder of that name may stand: the item went into that folder, and the
// folder here, set aside under a conflict name when its move found the name taken, kept the item with no row.
bool item_waits_for_folder_move(Engine& engine, const DriveJob& job) {
  const bool new_item = (job.kind == JobKind::Mkdir || job.kind == JobKind::Upload) && !job.node_id;
  if (!new_item && job.kind != JobKind::Move) return false;
  const std::string_view folder = drive_path_parent(job.rel);
  if (new_item)
    for (const LocalEvent& event : engine.loop.pending_events)
      if (const auto* rename = std::get_if<LocalRenamed>(&event);
          rename && drive_path_within(folder, rename->to))
        return true;
  DriveStore& store = *engine.shared->store;
  for (std::string_view at = drive_path_parent(job.rel); at.find('/') != std::string_view::npos;
       at = drive_path_parent(at)) {
    auto row = drive_store_node_by_rel(store, at);
    if (!row) continue;
    std::optional<std::pair<std::string, std::string>> item;
    if (*row) {
      item.emplace((*row)->table_id, (*row)->node_id);
    } else if (std::optional<LocalMeta> shown = engine.shared->host->stat(at);
               shown && shown->is_dir && shown->is_placeholder && shown->identity) {
      item = drive_split_identity(*shown->identity);
    }
    if (!item) continue;
    auto moving = new_item ? drive_store_move_queued(store, item->first, item->second)
                           : drive_store_move_queued_after(store, item->first, item->second, job.id);
    if (moving && *moving) return true;
  }
  return false;
}

// A new file at the place of an item the user removed here, whose trash is still queued (retried after an
// error): the service holds the name until that trash goes through, and the file goes up after it. Sent
// first, it found the name taken by the removed item, took it for an earlier try of its own and went up as
// that item's next version; the trash then took the new content with it.
bool upload_waits_for_trash_at_its_place(Engine& engine, const DriveJob& job) {
  if (job.kind != JobKind::Upload || job.node_id) return false;
  auto trashing = drive_store_trash_queued_at(*engine.shared->store, job.rel);
  return trashing && *trashing;
}

// An edit whose commit got no answer may have gone through before the service removed the item. The retry,
// refused for the item, cannot tell the user's edit from the content the service removed: sent up as a new
// item, that content came back. Such a job waits for a read of its drive's feed, which takes the file in
// and away with the removal, or keeps the edit aside.
bool upload_waits_for_feed(Engine& engine, const DriveJob& job, const DriveRoots& roots) {
  EngineLoopState& loop = engine.loop;
  auto found = loop.unanswered_commits.find(job.id);
  if (job.kind != JobKind::Upload || found == loop.unanswered_commits.end()) return false;
  const UnansweredCommit& commit = found->second;
  const std::vector<std::string> drives = drive_roots_table_ids(roots.drives);
  if (std::ranges::find(drives, commit.drive) != drives.end() &&
      loop.feed_reads[commit.drive] == commit.feed_reads)
    return commit.held;
  loop.unanswered_commits.erase(found);
  return false;
}

// A job whose unanswered commit waits alone holds back nothing behind it.
bool waits_alone(const EngineLoopState& loop, const DriveJob& job) {
  auto found = loop.unanswered_commits.find(job.id);
  return found != loop.unanswered_commits.end() && found->second.alone;
}

// No answer came, or none this computer could read: the service may have acted, and asking again may tell.
bool went_unanswered(const DriveError& error) {
  return error.kind == DriveError::Kind::Offline || error.is("bad_response");
}

// Puts a job off for a moment without counting a try.
void retry_uncounted(DriveStore& store, const DriveJob& job) {
  (void)drive_store_job_retry(store, job.id, job.attempts, base::now_ms() + kBehindBatchMs,
                              job.last_error.value_or(""));
}

// The drive of a job: its own table id, else the one of the root holding its path.
std::string job_drive(const DriveJob& job, const RootMatch& root) {
  return job.table_id.value_or(root.table_id);
}

// The service path of a path inside a root.
std::string service_path(const RootMatch& root) {
  return drive_server_path(root.server_path);
}

std::string parent_service_path(const RootMatch& root) {
  return drive_server_path(drive_path_parent(root.server_path));
}

// Renames the local item at `rel` to a free conflict name; answers that name.
// A name a queued job goes to is taken as well: a move out of a folder before its trash, say, whose item
// this computer does not show yet. Given to the item set aside here, both moves went up to the one name, and
// the second took another conflict name on the service while the first's row named the place here.
DriveResult<std::string> set_aside(Engine& engine, const std::string& rel) {
  DriveHost& host = *engine.shared->host;
  DriveStore& store = *engine.shared->store;
  auto kept = drive_sync_conflict_name(
      store,
      [&](std::string_view path) {
        if (host.stat(path)) return true;
        auto queued = drive_store_job_queued_at(store, path);
        return !queued || *queued;
      },
      engine.label, rel);
  if (!kept) return std::unexpected(drive_local_io_error(kept.error()));
  if (auto renamed = host.rename(rel, *kept); !renamed)
    return std::unexpected(drive_local_read_error(renamed.error()));
  engine.loop.next_poll_ms = 0;
  return std::move(*kept);
}

// A new local item whose name the service already gives to another item: it goes up under a conflict name.
Done go_up_under_conflict_name(Engine& engine, const std::string& rel, JobKind kind) {
  auto kept = set_aside(engine, rel);
  if (!kept) return std::unexpected(kept.error());
  drive_store_enqueue_job(*engine.shared->store, std::vector<DriveJob>{drive_job_new(kind, *kept)});
  return Done{};
}

// The name a move goes to is taken on the service (an item made or moved there meanwhile): the item takes a
// conflict name here and moves there instead; given up, its rows would name a place it never reached.
Done move_under_conflict_name(Engine& engine, const DriveJob& job, const std::string& drive) {
  DriveEngineShared& shared = *engine.shared;
  // A move of the item queued after this one names where it ends (one a refusal like this queued already,
  // for a rename heard twice): this one has nothing left to do. Taken on, it gave the item a second conflict
  // name on the service while the item here kept the first, and a new file at that second name went up as a
  // version of the item.
  auto superseded = job.node_id ? drive_store_move_queued_after(*shared.store, drive, *job.node_id, job.id)
                                : StoreResult<bool>(false);
  if (!superseded) return std::unexpected(drive_store_error(superseded.error()));
  if (*superseded) return Done{};
  auto node = drive_store_node_by_id(*shared.store, drive, *job.node_id);
  if (!node) return std::unexpected(drive_store_error(node.error()));
  if (!*node && !shared.host->stat(job.rel)) {
    // An item this computer does not show, moved out of a folder before the folder's trash: nothing here
    // to set aside, it only takes another name.
    auto kept = drive_sync_conflict_name(
        *shared.store, [&](std::string_view path) { return shared.host->stat(path).has_value(); },
        engine.label, job.rel);
    if (!kept) return std::unexpected(drive_local_io_error(kept.error()));
    DriveJob again = drive_job_new(JobKind::Move, std::move(*kept));
    again.node_id = job.node_id;
    again.table_id = drive;
    drive_store_enqueue_job(*shared.store, std::vector<DriveJob>{std::move(again)});
    return Done{};
  }
  DriveRoots roots = drive_engine_roots_snapshot(shared);
  if (!shared.host->stat(job.rel)) return std::unexpected(DriveError::drive("NAME_CONFLICT", ""));
  auto kept = set_aside(engine, job.rel);
  if (!kept) return std::unexpected(kept.error());
  std::optional<RootMatch> root = drive_resolve_root(roots, *kept);
  if (!root) return Done{};
  // Without a row (the records were rebuilt while the move waited) there are no rows to take along.
  if (*node)
    if (auto renamed = drive_store_rename_subtree(*shared.store, job.rel, *kept, (*node)->server_path,
                                                  root->server_path);
        !renamed)
      return std::unexpected(drive_store_error(renamed.error()));
  // A removal inside waiting out the save window goes along too: left at the old path, it found its file's
  // row elsewhere and was dropped, and the removed file's row stayed with nothing here.
  drive_safesave_move_with(engine.loop.safe_saves, job.rel, *kept);
  log::info(kEngineLogTarget, "drive: {} is taken on the server; moving it as {}", job.rel, *kept);
  DriveJob again = drive_job_new(JobKind::Move, *kept);
  again.node_id = job.node_id;
  again.table_id = drive;
  std::vector<DriveJob> jobs{std::move(again)};
  if (auto inside = drive_store_take_jobs_below(*shared.store, job.rel, *kept); inside)
    for (DriveJob& queued : *inside) jobs.push_back(std::move(queued));
  drive_store_enqueue_job(*shared.store, jobs);
  return Done{};
}

// Whether the file at `rel` holds the bytes of digest `sha256`. A placeholder of item `identity` that cannot
// be read and still shows `size` has no bytes of its own on this computer: it holds what the service has.
boost::asio::awaitable<bool> holds_bytes(DriveHost& host, const std::string& rel, const LocalMeta& meta,
                                         const std::optional<std::string>& sha256,
                                         const std::string& identity, int64_t size) {
  auto digest = co_await drive_file_sha256_hex(host, rel);
  if (digest) co_return sha256&&* digest == *sha256;
  co_return meta.is_placeholder&& meta.identity == identity&& meta.size == size;
}

// The service answered `sent` for the file at `rel`. Settled only when the file holds exactly those bytes:
// else (an edit while it was sent, or bytes the service never got) the row records the service's version out
// of sync, and the file goes up onto it.
boost::asio::awaitable<Done> settle_sent(Engine& engine, const std::string& drive, const std::string& rel,
                                         const RemoteNode& sent, const std::string& identity) {
  DriveEngineShared& shared = *engine.shared;
  std::optional<LocalMeta> meta = shared.host->stat(rel);
  // Gone meanwhile: the row records what the service has, and the removal's own event is planned from it.
  if (!meta || meta->is_dir ||
      co_await holds_bytes(*shared.host, rel, *meta, sent.sha256, identity, sent.size_bytes.value_or(-1)))
    co_return drive_engine_settle_upload(engine, drive, rel, sent);
  DriveRoots roots = drive_engine_roots_snapshot(shared);
  if (std::optional<DriveNode> node = drive_engine_node_from_remote(roots, drive, sent)) {
    node->rel = rel;
    node->state = NodeState::Modified;
    if (auto written = drive_store_upsert_node(*shared.store, *node); !written)
      co_return std::unexpected(drive_store_error(written.error()));
  }
  DriveJob again = drive_job_new(JobKind::Upload, rel);
  again.node_id = sent.node_id;
  again.table_id = drive;
  again.expected_version = sent.version;
  drive_store_enqueue_job(*shared.store, std::vector<DriveJob>{again});
  co_return Done{};
}

// The folder of a new item was gone from the service (trashed before this computer heard of it) and the
// upload made it again at its path. The folder here now stands for the new one. What the old one held goes
// as the service's trash of it would take it now: placeholders in sync go, edits are kept under a conflict
// name and go up into the new folder. Left for the feed, the trash would find no row naming the old folder
// (a check re-points it, or the user's removal names the new one) and its files would stay here. Answers the
// new folder when the folder here took it, and an error when the service's answer did not come.
boost::asio::awaitable<DriveResult<std::optional<RemoteNode>>> into_folder_made_again(
    Engine& engine, const std::string& drive, const std::string& rel, const DriveNode& old_folder,
    const std::string& new_folder_id) {
  DriveEngineShared& shared = *engine.shared;
  auto made = co_await drive_api_stat(shared.app.request, drive, new_folder_id);
  if (!made && went_unanswered(made.error())) co_return std::unexpected(made.error());
  if (!made || made->node_type != NodeType::Folder ||
      drive_path_normalize(made->path) != drive_path_normalize(old_folder.server_path))
    co_return std::nullopt;
  DriveRoots roots = drive_engine_roots_snapshot(shared);
  std::optional<DriveNode> folder = drive_engine_node_from_remote(roots, drive, *made);
  if (!folder || !drive_rel_equal(folder->rel, old_folder.rel)) co_return std::nullopt;
  // Items that went into the new folder before (an earlier upload whose look at the old folder failed) are
  // in it already.
  std::set<std::string> inside;
  for (std::optional<std::string> cursor;;) {
    auto page = co_await drive_api_find(shared.app.request, drive, made->path, cursor);
    if (!page && went_unanswered(page.error())) co_return std::unexpected(page.error());
    if (!page) co_return std::nullopt;
    for (const RemoteNode& item : page->items) inside.insert(item.node_id);
    if (!page->has_more || !page->next_cursor) break;
    cursor = page->next_cursor;
  }
  auto rows = drive_store_list_subtree(*shared.store, old_folder.rel);
  if (!rows) co_return std::nullopt;
  SyncContext context{*shared.store, *shared.host, engine.label, roots};
  SyncOutcome outcome;
  for (const DriveNode& row : *rows) {
    if (drive_path_parent(row.rel) != old_folder.rel || drive_rel_equal(row.rel, rel) ||
        inside.contains(row.node_id))
      continue;
    if (auto removed = drive_sync_apply_remove(context, row, outcome); !removed) {
      log::warn(kEngineLogTarget, "drive: couldn't apply a server change: {}", removed.error());
      co_return std::nullopt;
    }
  }
  if (!drive_store_delete_node(*shared.store, old_folder.table_id, old_folder.node_id))
    co_return std::nullopt;
  folder->rel = old_folder.rel;
  folder->state = NodeState::Synced;
  if (!drive_store_upsert_node(*shared.store, *folder)) co_return std::nullopt;
  (void)shared.host->convert_to_placeholder(folder->rel, drive_node_placeholder_record(*folder));
  log::info(kEngineLogTarget, "drive: {} was removed on the server and made again from this computer",
            folder->rel);
  drive_engine_queue_kept_copies(shared, outcome.kept_copies);
  co_return std::move(*made);
}

// The service makes again every folder of a path that it no longer has, up to the first one it still has.
// Each folder here above the new item, from the item's own folder up, stands for the one made again at its
// place; a folder left standing for the old one would go with the old one's trash, and take the new item
// and the folders made again below it along.
boost::asio::awaitable<Done> into_folders_made_again(Engine& engine, const std::string& drive,
                                                     std::string rel, DriveNode old_folder,
                                                     std::string new_folder_id) {
  DriveEngineShared& shared = *engine.shared;
  for (;;) {
    auto made = co_await into_folder_made_again(engine, drive, rel, old_folder, new_folder_id);
    if (!made) co_return std::unexpected(made.error());
    if (!*made || !(*made)->parent_id) co_return Done{};
    rel = old_folder.rel;
    auto above = drive_store_node_by_rel(*shared.store, drive_path_parent(rel));
    if (!above || !*above || !(*above)->is_dir || (*above)->table_id != drive ||
        (*above)->node_id == *(*made)->parent_id)
      co_return Done{};
    auto there = co_await drive_api_stat(shared.app.request, drive, (*above)->node_id);
    if (there || !there.error().is("NOT_FOUND")) co_return Done{};
    old_folder = **above;
    new_folder_id = *(*made)->parent_id;
  }
}

// A folder made here whose notice never came (lost on the way) has no row, and no job of its own made it on
// the service: the upload of a new item into it did. Left without a row, the folder was nothing this computer
// knew of: the user's removal of it planned nothing for the item below it, and the feed's report of the folder
// made it again here with the item. Each such folder, from the item's own up, takes the service's folder made
// at its place.
boost::asio::awaitable<void> rows_for_folders_the_upload_made(Engine& engine, const std::string& drive,
                                                              const std::string& rel, const RemoteNode& made) {
  DriveEngineShared& shared = *engine.shared;
  DriveStore& store = *shared.store;
  DriveRoots roots = drive_engine_roots_snapshot(shared);
  std::string folder_rel(drive_path_parent(rel));
  std::string folder_path(drive_path_parent(drive_path_normalize(made.path)));
  std::optional<std::string> folder_id = made.parent_id;
  while (folder_id && !folder_path.empty()) {
    auto row = drive_store_node_by_rel(store, folder_rel);
    if (!row || *row) co_return;
    auto known = drive_store_node_by_id(store, drive, *folder_id);
    if (!known || *known) co_return;
    auto meta = shared.host->stat(folder_rel);
    if (!meta || !meta->is_dir || meta->is_placeholder) co_return;
    RemoteNode remote;
    remote.node_id = *folder_id;
    remote.path = drive_server_path(folder_path);
    remote.name = std::string(drive_path_file_name(folder_path));
    remote.node_type = NodeType::Folder;
    std::optional<DriveNode> folder = drive_engine_node_from_remote(roots, drive, remote);
    if (!folder || !drive_rel_equal(folder->rel, folder_rel)) co_return;
    folder->rel = folder_rel;
    folder->state = NodeState::Synced;
    if (!drive_store_upsert_node(store, *folder)) co_return;
    (void)shared.host->convert_to_placeholder(folder_rel, drive_engine_node_placeholder(*folder, roots));
    folder_rel = std::string(drive_path_parent(folder_rel));
    folder_path = std::string(drive_path_parent(folder_path));
    if (folder_path.empty()) co_return;
    auto above = drive_store_node_by_rel(store, folder_rel);
    if (!above || *above) co_return;
    auto stat = co_await drive_api_stat(shared.app.request, drive, *folder_id);
    if (!stat) co_return;
    folder_id = stat->parent_id;
  }
}

// Whether a failure to follow a moved folder leaves it to the job's next try: all but the service's final
// refusal of the move (or a name taken in that folder). Given up on a passing failure (a busy service, a lost
// session), the item stayed behind in the folder made again while the feed took the folder here to its new
// place: the user's removal of the folder then sent the folder to the trash without it, and a folder made
// later at the old path brought it back.
bool follow_asks_again(const DriveError& error) {
  return error.kind != DriveError::Kind::Drive ||
         !(drive_job_final_code(error.code) || error.is("NAME_CONFLICT"));
}

// The service makes whatever folders of a new item's path it lacks (a file's or a folder's). When the folder
// of a new item moved on the service before this computer heard of it, the item landed in a folder made again
// at the old path: it goes into its own folder, wherever that is now, and the feed brings the folder's move
// here. The answer is what the rows expect until then. A failure that may pass is an error, for the job to
// ask again (`follow_asks_again`); a final refusal leaves the item where it landed, which loses nothing. A
// new folder does not follow a moved folder: what goes up into it next names the old path too, and would
// make the old folders again around it each time.
boost::asio::awaitable<Done> into_moved_folder(Engine& engine, const std::string& drive,
                                               const std::string& rel, RemoteNode& made,
                                               bool follow_move = true) {
  DriveEngineShared& shared = *engine.shared;
  co_await rows_for_folders_the_upload_made(engine, drive, rel, made);
  auto folder = drive_store_node_by_rel(*shared.store, drive_path_parent(rel));
  if (!folder || !*folder || !(*folder)->is_dir || (*folder)->table_id != drive || !made.parent_id ||
      *made.parent_id == (*folder)->node_id)
    co_return Done{};
  auto now = co_await drive_api_stat(shared.app.request, drive, (*folder)->node_id);
  if (!now && now.error().is("NOT_FOUND"))
    co_return co_await into_folders_made_again(engine, drive, rel, **folder, *made.parent_id);
  if (!follow_move) co_return Done{};
  if (!now) {
    if (follow_asks_again(now.error())) co_return std::unexpected(now.error());
    co_return Done{};
  }
  if (drive_path_normalize(now->path) == drive_path_normalize((*folder)->server_path)) co_return Done{};
  auto moved = co_await drive_api_move(shared.app.request, drive, made.node_id, drive_server_path(now->path),
                                       made.name);
  if (!moved) {
    if (follow_asks_again(moved.error())) co_return std::unexpected(moved.error());
    co_return Done{};
  }
  made.parent_id = (*folder)->node_id;
  made.path = drive_server_path(drive_path_join((*folder)->server_path, made.name));
  co_return Done{};
}

// The job's earlier try settled its new item where it landed, in a folder made again, without learning
// where the item's own folder went: asked again, once.
boost::asio::awaitable<Done> follow_folder_again(Engine& engine, const DriveJob& job, const DriveNode& item) {
  auto landed = engine.loop.landed_apart.find(job.id);
  if (landed == engine.loop.landed_apart.end() || !landed->second.folder_id) co_return Done{};
  RemoteNode made;
  made.node_id = item.node_id;
  made.name = std::string(drive_path_file_name(item.rel));
  made.parent_id = landed->second.folder_id;
  auto followed = co_await into_moved_folder(engine, item.table_id, item.rel, made);
  // The item stays the job's own until the job ends: a try after this one still sends onto it.
  if (followed) engine.loop.landed_apart[job.id].folder_id.reset();
  co_return followed;
}

boost::asio::awaitable<Done> run_mkdir(Engine& engine, const DriveJob& job, const RootMatch& root) {
  DriveEngineShared& shared = *engine.shared;
  std::optional<LocalMeta> meta = shared.host->stat(job.rel);
  if (!meta || !meta->is_dir) co_return Done{};
  auto made = co_await drive_api_mkdir(shared.app.request, job_drive(job, root), service_path(root));
  if (!made) co_return std::unexpected(made.error());
  // The user removed a folder here and made another of its name before the removal's trash went up: the
  // service answers the old folder, still there. Taken for the new one, it would go to the trash with it,
  // and the user's new folder with everything put into it. The new folder is made once the trash is up.
  auto trashing = drive_store_trash_queued(*shared.store, job_drive(job, root), made->node_id);
  if (!trashing) co_return std::unexpected(drive_store_error(trashing.error()));
  // So after the user moved a folder away and made another at its old name, while the move waits for its
  // retry: the service still has the moved folder at that path. Taken for the new one, the move then took it
  // away from under the new folder's row, and the feed's report of the move was followed onto the folder the
  // user moved. The new folder is made once the move is up.
  auto moving = drive_store_move_queued(*shared.store, job_drive(job, root), made->node_id);
  if (!moving) co_return std::unexpected(drive_store_error(moving.error()));
  if (*trashing || *moving) {
    DriveJob again = drive_job_new(JobKind::Mkdir, job.rel);
    again.next_at_ms = base::now_ms() + kMkdirBehindTrashMs;
    drive_store_enqueue_job(*shared.store, std::vector<DriveJob>{again});
    co_return Done{};
  }
  // The service answers a folder it already had at that path: one it moved there, which this computer still
  // shows at its old place. Taking that folder for this one would leave the other's contents behind.
  auto known = drive_store_node_by_id(*shared.store, job_drive(job, root), made->node_id);
  if (!known) co_return std::unexpected(drive_store_error(known.error()));
  if (*known && !drive_rel_equal((*known)->rel, job.rel) && shared.host->stat((*known)->rel))
    co_return go_up_under_conflict_name(engine, job.rel, JobKind::Mkdir);
  (void)co_await into_moved_folder(engine, job_drive(job, root), job.rel, *made, false);
  if (auto settled = drive_engine_settle_upload(engine, job_drive(job, root), job.rel, *made); !settled)
    co_return settled;
  // What the folder held before it reached the service goes up next. Nothing else would find it before the
  // next start: a folder that cannot be looked through fails the job, which asks again later.
  auto names = shared.host->list_dir(job.rel);
  if (!names) {
    log::warn(kEngineLogTarget, "drive: couldn't look through {}: {}", job.rel, names.error());
    co_return std::unexpected(drive_local_io_error(
        "Quorvel couldn't look through a folder on this computer (" + names.error() + ")."));
  }
  for (const std::string& name : *names)
    engine.loop.pending_events.push_back(LocalChanged{drive_path_join(job.rel, name)});
  engine.loop.last_event_ms = 0;
  co_return Done{};
}

// NOT_FOUND answers a move both for an item that is gone and for a destination folder the service does not
// have at that path: its own mkdir queued behind this move (or held back), or a move of the folder on the
// service that the feed has not brought yet. Counting either as done would leave the rows naming a place the
// item never reached. A folder the service moved is followed: the item goes into it where it is now, and the
// feed's report of the folder's move brings both here; a missing folder is made here, as its job would make
// it (made again at the old path, a moved folder would split the user's move from the folder it went into).
// An item the service removed meanwhile (trashed with a folder it was in, say) while the user moved it here
// goes up again as a new item, since the user kept it. Answers the service folder to move into again, if any.
boost::asio::awaitable<DriveResult<std::optional<std::string>>> after_not_found(Engine& engine,
                                                                                const DriveJob& job,
                                                                                const RootMatch& root,
                                                                                const std::string& drive) {
  DriveEngineShared& shared = *engine.shared;
  auto item = co_await drive_api_stat(shared.app.request, drive, *job.node_id);
  if (!item && !item.error().is("NOT_FOUND")) co_return std::unexpected(item.error());
  if (!item) {
    // What stands at the place now may be another item, shown there from the service since (the user
    // removed the moved item, and the service put something of that name there): that one is no item of the
    // user's to send up again, and its rows stay.
    auto held = drive_store_node_by_rel(*shared.store, job.rel);
    if (!held) co_return std::unexpected(drive_store_error(held.error()));
    if (*held && ((*held)->table_id != drive || (*held)->node_id != *job.node_id)) co_return std::nullopt;
    if (std::optional<LocalMeta> kept = shared.host->stat(job.rel)) {
      if (auto gone = drive_store_delete_subtree(*shared.store, job.rel); !gone)
        co_return std::unexpected(drive_store_error(gone.error()));
      // Renamed while none of its data was here: the user holds no content of it, and what it was is in the
      // service's trash alone, where it can be restored. Sent up, it would fail for want of bytes, and it
      // would stay here as a file that cannot be opened.
      if (drive_holds_only_service_data(*kept, drive_identity(drive, *job.node_id))) {
        if (auto removed = shared.host->remove(job.rel); !removed)
          co_return std::unexpected(drive_local_io_error("Quorvel couldn't remove a file on this computer (" +
                                                         removed.error() + ")."));
        log::info(kEngineLogTarget, "drive: {} was removed on the server", job.rel);
        co_return std::nullopt;
      }
      drive_store_enqueue_job(*shared.store, std::vector<DriveJob>{drive_job_new(
                                                 kept->is_dir ? JobKind::Mkdir : JobKind::Upload, job.rel)});
    }
    co_return std::nullopt;
  }
  const std::string folder(drive_path_parent(job.rel));
  std::optional<LocalMeta> meta = shared.host->stat(folder);
  if (drive_path_parent(root.server_path).empty() || !meta || !meta->is_dir) co_return std::nullopt;
  auto known = drive_store_node_by_rel(*shared.store, folder);
  if (!known) co_return std::unexpected(drive_store_error(known.error()));
  // The folder's item: its row's, or, with none yet (the records relisted), the one its placeholder names
  // when that item's move is still queued: the user renamed the folder and then moved this item into it, and
  // the folder stands at its old place on the service. Made anew at the new path, the folder's own move then
  // found that name taken and went up under a conflict name, leaving the folder made here without a
  // placeholder.
  std::optional<std::pair<std::string, std::string>> folder_item;  // node id, the service path expected
  if (*known && (*known)->is_dir && (*known)->table_id == drive) {
    folder_item.emplace((*known)->node_id, (*known)->server_path);
  } else if (!*known && meta->is_placeholder && meta->identity) {
    if (auto identity = drive_split_identity(*meta->identity); identity && identity->first == drive) {
      auto moving = drive_store_move_queued(*shared.store, drive, identity->second);
      if (!moving) co_return std::unexpected(drive_store_error(moving.error()));
      if (*moving) folder_item.emplace(identity->second, parent_service_path(root));
    }
  }
  if (folder_item) {
    auto now = co_await drive_api_stat(shared.app.request, drive, folder_item->first);
    if (!now && !now.error().is("NOT_FOUND")) co_return std::unexpected(now.error());
    if (now && now->node_type == NodeType::Folder &&
        drive_path_normalize(now->path) != drive_path_normalize(folder_item->second))
      co_return drive_server_path(now->path);
  }
  auto made = co_await drive_api_mkdir(shared.app.request, drive, parent_service_path(root));
  if (!made) co_return std::unexpected(made.error());
  if (!*known)
    if (auto settled = drive_engine_settle_upload(engine, drive, folder, *made); !settled)
      co_return std::unexpected(settled.error());
  co_return parent_service_path(root);
}

// The feed moved the folder an item was being moved into, and the item along with it here, before the move
// went up: the item's row names where it is now. Aimed at the folder's old place, the move finds nothing
// there, and the item stays where it was on the service while its row names the folder's new place.
std::optional<std::pair<DriveJob, RootMatch>> carried_along(Engine& engine, const DriveJob& job,
                                                            const std::string& drive) {
  DriveEngineShared& shared = *engine.shared;
  if (shared.host->stat(job.rel)) return std::nullopt;
  auto node = drive_store_node_by_id(*shared.store, drive, *job.node_id);
  if (!node || !*node || drive_rel_equal((*node)->rel, job.rel) || !shared.host->stat((*node)->rel))
    return std::nullopt;
  std::optional<RootMatch> root = drive_resolve_root(drive_engine_roots_snapshot(shared), (*node)->rel);
  if (!root || root->table_id != drive) return std::nullopt;
  DriveJob carried = job;
  carried.rel = (*node)->rel;
  return std::pair{std::move(carried), std::move(*root)};
}

boost::asio::awaitable<Done> run_move(Engine& engine, const DriveJob& queued, const RootMatch& queued_root) {
  DriveEngineShared& shared = *engine.shared;
  if (!queued.node_id) co_return Done{};
  DriveJob job = queued;
  RootMatch root = queued_root;
  std::string drive = job_drive(job, root);
  auto move = [&](const std::string& folder) {
    return drive_api_move(shared.app.request, drive, *job.node_id, folder,
                          std::string(drive_path_file_name(job.rel)));
  };
  auto moved = co_await move(parent_service_path(root));
  if (!moved && moved.error().is("NOT_FOUND"))
    if (auto carried = carried_along(engine, job, drive)) {
      std::tie(job, root) = std::move(*carried);
      moved = co_await move(parent_service_path(root));
    }
  if (!moved && moved.error().is("NOT_FOUND")) {
    auto again = co_await after_not_found(engine, job, root, drive);
    if (!again) co_return std::unexpected(again.error());
    if (!*again) co_return Done{};
    moved = co_await move(**again);
  }
  if (!moved && moved.error().is("NAME_CONFLICT")) co_return move_under_conflict_name(engine, job, drive);
  if (!moved && !moved.error().is("NOT_FOUND")) co_return std::unexpected(moved.error());
  if (moved)
    if (auto dropped = drive_store_drop_moves_before(*shared.store, job); !dropped)
      co_return std::unexpected(drive_store_error(dropped.error()));
  auto node = drive_store_node_by_id(*shared.store, drive, *job.node_id);
  if (!node) co_return std::unexpected(drive_store_error(node.error()));
  if (moved && !*node && engine.loop.left_out_for_move.erase(drive_identity(drive, *job.node_id)))
    drive_engine_check_later(engine, drive);
  // An edit still on its way keeps the item out of sync until its upload settles it; an edit made just
  // before the rename (planned with it, so never queued) goes up now instead of being marked in sync.
  if (*node && (*node)->state == NodeState::Synced) {
    std::optional<LocalMeta> meta = shared.host->stat(job.rel);
    const bool edited = meta && !meta->is_dir && !meta->in_sync &&
                        !co_await holds_bytes(*shared.host, job.rel, *meta, (*node)->sha256,
                                              drive_identity(drive, *job.node_id), (*node)->size);
    if (edited) {
      if (auto marked = drive_store_set_node_state(*shared.store, drive, *job.node_id, NodeState::Modified);
          !marked)
        co_return std::unexpected(drive_store_error(marked.error()));
      DriveJob upload = drive_job_new(JobKind::Upload, job.rel);
      upload.node_id = job.node_id;
      upload.table_id = drive;
      upload.expected_version = (*node)->version;
      drive_store_enqueue_job(*shared.store, std::vector<DriveJob>{upload});
    } else if (auto marked =
                   shared.host->convert_to_placeholder(job.rel, drive_node_placeholder_record(**node));
               !marked) {
      log::info(kEngineLogTarget, "drive: {} moved; marking it in sync waits ({})", job.rel, marked.error());
      drive_engine_mark_in_sync_later(*shared.store, **node);
    }
  }
  co_return Done{};
}

boost::asio::awaitable<Done> run_trash(Engine& engine, const DriveJob& job) {
  if (!job.node_id || !job.table_id) co_return Done{};
  // A file's trash carries the version it expects; a folder's is trashed with whatever it holds by then.
  if (!job.expected_version) {
    auto waiting = co_await drive_engine_move_out_before_trash(engine, job);
    if (!waiting) co_return std::unexpected(waiting.error());
    if (*waiting) co_return Done{};
  }
  auto trashed = co_await drive_api_trash(engine.shared->app.request, *job.table_id, *job.node_id);
  if (!trashed && !trashed.error().is("GONE") && !trashed.error().is("NOT_FOUND"))
    co_return std::unexpected(trashed.error());
  co_return Done{};
}

// The service put the source's bytes as it holds them now in place of the target, and they are not the ones
// the source held when the replace was planned: the service took a newer version of the source meanwhile.
// The file here still holding the planned bytes (digests compared) holds nothing the service has not seen,
// and takes the newer version as a file in sync takes one; sent up instead, those older bytes went over the
// service's version as if they were an edit. A file edited here as well is kept beside it under a conflict
// name. Answers whether the file was settled here.
boost::asio::awaitable<DriveResult<bool>> source_overtaken(Engine& engine, const std::string& drive,
                                                           const DriveJob& job, const RemoteNode& placed) {
  DriveEngineShared& shared = *engine.shared;
  std::optional<LocalMeta> meta = shared.host->stat(job.rel);
  if (!meta || meta->is_dir) co_return false;
  // A placeholder of the source with none of its data here holds no bytes of its own either: it cannot be
  // read, and sent up it would be tried again and again.
  const bool no_data = drive_holds_only_service_data(*meta, drive_identity(drive, *job.node_id));
  std::optional<std::string> digest;
  if (no_data)
    digest = *job.source_sha256;
  else if (auto read = co_await drive_file_sha256_hex(*shared.host, job.rel); read)
    digest = std::move(*read);
  if (!digest || *digest == placed.sha256) co_return false;
  if (*digest != *job.source_sha256) {
    auto kept = co_await drive_engine_keep_conflicting_edit(engine, job.rel, drive, *job.target, placed);
    if (!kept) co_return std::unexpected(kept.error());
    co_return true;
  }
  DriveRoots roots = drive_engine_roots_snapshot(shared);
  std::optional<DriveNode> node = drive_engine_node_from_remote(roots, drive, placed);
  if (!node) co_return false;
  node->rel = job.rel;
  node->state = NodeState::Synced;
  if (auto updated = shared.host->update_placeholder(node->rel, drive_engine_node_placeholder(*node, roots), true);
      !updated)
    co_return std::unexpected(drive_local_io_error("Quorvel couldn't update a file on this computer (" +
                                                   updated.error() + ")."));
  if (auto written = drive_store_upsert_node(*shared.store, *node); !written)
    co_return std::unexpected(drive_store_error(written.error()));
  co_return true;
}

boost::asio::awaitable<Done> run_replace(Engine& engine, const DriveJob& job, const RootMatch& root) {
  DriveEngineShared& shared = *engine.shared;
  if (!job.node_id || !job.target) co_return Done{};
  std::string drive = job_drive(job, root);
  auto replaced =
      co_await drive_api_replace(shared.app.request, drive, *job.node_id, *job.target, job.expected_version);
  if (!replaced) {
    if (replaced.error().is("VERSION_CONFLICT"))
      co_return co_await drive_engine_keep_conflicting_edit(engine, job.rel, drive, *job.target);
    co_return std::unexpected(replaced.error());
  }
  std::optional<RemoteNode> node = std::move(*replaced);
  if (!node) {
    auto stat = co_await drive_api_stat(shared.app.request, drive, *job.target);
    if (!stat) co_return std::unexpected(stat.error());
    node = std::move(*stat);
  }
  if (job.source_sha256 && node->sha256 != job.source_sha256) {
    auto overtaken = co_await source_overtaken(engine, drive, job, *node);
    if (!overtaken) co_return std::unexpected(overtaken.error());
    if (*overtaken) co_return Done{};
  }
  // The service keeps its own bytes of the moved file, which an edit here may have overtaken.
  co_return co_await settle_sent(engine, drive, job.rel, *node, drive_identity(drive, *job.node_id));
}

// A failure fails the job, which the pass tries again later: nothing else would mark the file.
Done mark_in_sync(DriveHost& host, const DriveNode& node) {
  if (auto marked = host.convert_to_placeholder(node.rel, drive_node_placeholder_record(node)); !marked) {
    log::info(kEngineLogTarget, "drive: marking {} in sync waits ({})", node.rel, marked.error());
    return std::unexpected(drive_local_io_error("Quorvel couldn't mark a file on this computer in sync (" +
                                                marked.error() + ")."));
  }
  return Done{};
}

// A new file's name can be taken on the service by the file itself: an earlier try whose commit went through
// and whose answer was lost. An item there with the file's bytes and no row here is that try; a second item
// under a conflict name would only hold the same bytes twice. So is one with bytes this computer sent to that
// path without hearing back, which the user has saved over since: the file continues it as its next version.
// Sent up under a conflict name beside it, the bytes the user replaced stayed at the file's name and came back.
struct EarlierTry {
  RemoteNode item;
  bool same_bytes = false;
};

boost::asio::awaitable<DriveResult<std::optional<EarlierTry>>> earlier_try(Engine& engine,
                                                                           const std::string& drive,
                                                                           const RootMatch& root,
                                                                           const std::string& rel) {
  DriveEngineShared& shared = *engine.shared;
  auto digest = co_await drive_file_sha256_hex(*shared.host, rel);
  if (!digest) co_return std::nullopt;
  std::optional<EarlierTry> saved_over;
  std::optional<std::string> cursor;
  for (;;) {
    auto page = co_await drive_api_find(shared.app.request, drive, parent_service_path(root), cursor);
    if (!page) co_return std::unexpected(page.error());
    for (RemoteNode& item : page->items) {
      if (item.node_type != NodeType::File || !item.sha256 ||
          !drive_rel_equal(item.name, drive_path_file_name(rel)))
        continue;
      auto known = drive_store_node_by_id(*shared.store, drive, item.node_id);
      if (!known) co_return std::unexpected(drive_store_error(known.error()));
      if (*known) continue;
      if (*item.sha256 == *digest) co_return EarlierTry{std::move(item), true};
      auto sent =
          drive_store_sent_from_here(*shared.store, drive, drive_path_normalize(item.path), *item.sha256);
      if (!sent) co_return std::unexpected(drive_store_error(sent.error()));
      if (*sent && !saved_over) saved_over = EarlierTry{std::move(item), false};
    }
    if (!page->has_more || !page->next_cursor) co_return saved_over;
    cursor = page->next_cursor;
  }
}

// The file here goes up onto its own earlier try as the item's next version: the item's row is written as
// edited here, and an upload onto it sends the file.
Done continue_earlier_try(Engine& engine, const DriveRoots& roots, const std::string& drive,
                          const RootMatch& root, const std::string& rel, const RemoteNode& item) {
  DriveStore& store = *engine.shared->store;
  std::optional<DriveNode> node = drive_engine_node_from_remote(roots, drive, item);
  if (!node) return go_up_under_conflict_name(engine, rel, JobKind::Upload);
  node->rel = rel;
  node->state = NodeState::Modified;
  if (auto written = drive_store_upsert_node(store, *node); !written)
    return std::unexpected(drive_store_error(written.error()));
  if (auto forgot = drive_store_forget_sent(store, drive, root.server_path); !forgot)
    return std::unexpected(drive_store_error(forgot.error()));
  DriveJob upload = drive_job_new(JobKind::Upload, rel);
  upload.node_id = item.node_id;
  upload.table_id = drive;
  upload.expected_version = item.version;
  drive_store_enqueue_job(store, std::vector<DriveJob>{upload});
  log::info(kEngineLogTarget, "drive: {} goes up as the next version of its own earlier upload", rel);
  return Done{};
}

// Whether an upload's failure leaves open that its commit went through. Once the commit is sent, only the
// service's own refusal of it (or of the session) tells that nothing went up: a call cut after the request
// left, whatever its code, may have been acted on.
bool commit_unanswered(const DriveError& error, bool commit_sent) {
  if (went_unanswered(error)) return true;
  if (!commit_sent || error.kind != DriveError::Kind::Drive) return false;
  return !error.is("NAME_CONFLICT") && !error.is("VERSION_CONFLICT") && !drive_job_final_code(error.code);
}

// The unanswered commit of an edit of the item: this job's own, or the one of the job it replaced (the user
// renamed the file or its folder since, and the edit went on from its new place).
std::map<int64_t, UnansweredCommit>::iterator unanswered_commit_onto(EngineLoopState& loop, int64_t job_id,
                                                                     const std::string& drive,
                                                                     const std::string& node_id) {
  auto found = loop.unanswered_commits.find(job_id);
  if (found != loop.unanswered_commits.end()) return found;
  auto earlier = std::ranges::find_if(loop.unanswered_commits, [&](const auto& entry) {
    return entry.second.drive == drive && entry.second.node_id == node_id &&
           entry.second.feed_reads == loop.feed_reads[drive];
  });
  if (earlier == loop.unanswered_commits.end()) return earlier;
  UnansweredCommit commit = earlier->second;
  loop.unanswered_commits.erase(earlier);
  return loop.unanswered_commits.emplace(job_id, std::move(commit)).first;
}

// The unanswered commit of a new file at this path: this job's own, or the one of the job it replaced (the
// file's folder was renamed, or a notice of the file planned it again). Left with the replaced job, the
// retry that found the name free went up again beside the item the commit made and the service trashed.
void unanswered_new_file_onto(EngineLoopState& loop, int64_t job_id, const std::string& drive,
                              const std::string& server_path) {
  if (loop.unanswered_commits.contains(job_id)) return;
  auto earlier = std::ranges::find_if(loop.unanswered_commits, [&](const auto& entry) {
    return entry.second.drive == drive && !entry.second.node_id && !entry.second.server_path.empty() &&
           entry.second.server_path == server_path && entry.second.feed_reads == loop.feed_reads[drive];
  });
  if (earlier == loop.unanswered_commits.end()) return;
  UnansweredCommit commit = std::move(earlier->second);
  loop.unanswered_commits.erase(earlier);
  loop.unanswered_commits.emplace(job_id, std::move(commit));
}

// A commit that got no answer this computer could read may have gone through: the service would hold those
// bytes at the file's path, as a new item no row knows or as the item's next version. Noted with the bytes
// sent, so that either is known for this computer's own once it shows.
// A new file's commit is kept in mind too, until the feed is read: see waits_for_try_renamed_away.
boost::asio::awaitable<void> note_unanswered(Engine& engine, const std::string& drive, const RootMatch& root,
                                             const std::string& rel, bool new_file_committed) {
  DriveEngineShared& shared = *engine.shared;
  auto digest = co_await drive_file_sha256_hex(*shared.host, rel);
  if (!digest) co_return;
  if (auto noted = drive_store_note_sent(*shared.store, drive, root.server_path, *digest); !noted)
    log::warn(kEngineLogTarget, "drive: {}", noted.error().text);
  if (new_file_committed)
    engine.loop.unanswered_new_files.push_back(
        UnansweredNewFile{drive, root.server_path, *digest, engine.loop.feed_reads[drive]});
}

// A new file renamed here after an earlier try of it, from its old name, got no answer to its commit: that
// try may have made the file's item at the old name, and only the next read of the feed tells. Sent up as new
// from the new name first, the file stood twice on the service, and what the service did to the earlier item
// since came back here as a second file at the old name. Answers whether the upload waits for that read,
// which gives the file its item if the try went through (see take_in_try_renamed_away).
boost::asio::awaitable<bool> waits_for_try_renamed_away(Engine& engine, const DriveRoots& roots,
                                                        const DriveJob& queued, const std::string& drive,
                                                        const RootMatch& root, const std::string& rel) {
  DriveEngineShared& shared = *engine.shared;
  EngineLoopState& loop = engine.loop;
  std::erase_if(loop.unanswered_new_files,
                [&](const UnansweredNewFile& tried) { return tried.feed_reads != loop.feed_reads[tried.drive]; });
  const auto elsewhere = [&](const UnansweredNewFile& tried) {
    return tried.drive == drive && !drive_rel_equal(tried.server_path, root.server_path);
  };
  if (std::ranges::none_of(loop.unanswered_new_files, elsewhere)) co_return false;
  auto digest = co_await drive_file_sha256_hex(*shared.host, rel);
  if (!digest) co_return false;
  for (const UnansweredNewFile& tried : loop.unanswered_new_files) {
    if (!elsewhere(tried) || tried.sha256 != *digest) continue;
    // A file standing at the old name is another copy of these bytes, whose own upload asks there.
    auto old_place = drive_engine_local_rel(roots, drive, drive_server_path(tried.server_path));
    if (!old_place || shared.host->stat(old_place->rel)) continue;
    loop.unanswered_commits[queued.id] =
        UnansweredCommit{drive, tried.feed_reads, true, std::nullopt, true, false, {}};
    loop.next_poll_ms = 0;
    co_return true;
  }
  co_return false;
}

// Where the new item of an upload job (this one, or the one a later save of the file replaced in the queue)
// landed apart from its folder: found by the job's item, or by the item whose row names the job's file.
using LandedApartAt = std::map<int64_t, LandedApart>::iterator;
StoreResult<LandedApartAt> landed_apart_onto(EngineLoopState& loop, DriveStore& store, const DriveJob& job) {
  auto found = loop.landed_apart.find(job.id);
  if (found != loop.landed_apart.end() || loop.landed_apart.empty()) return found;
  std::optional<std::pair<std::string, std::string>> item;
  if (job.node_id) {
    item = std::pair{job.table_id.value_or(""), *job.node_id};
  } else {
    auto shown = drive_store_node_by_rel(store, job.rel);
    if (!shown) return std::unexpected(std::move(shown.error()));
    if (*shown) item = std::pair{(*shown)->table_id, (*shown)->node_id};
  }
  if (!item) return found;
  auto earlier = std::ranges::find_if(loop.landed_apart, [&](const auto& entry) {
    return entry.second.node_id == item->second && (item->first.empty() || entry.second.drive == item->first);
  });
  if (earlier == loop.landed_apart.end()) return earlier;
  LandedApart landed = earlier->second;
  loop.landed_apart.erase(earlier);
  return loop.landed_apart.emplace(job.id, std::move(landed)).first;
}

// A new file whose earlier commit got no answer may have become an item the service has trashed (or moved)
// since, freeing its name: the retry would make it again, and the content the service trashed came back.
// Whether the commit may have gone through and the drive's feed has not told of it since: a try after it
// found the name taken. A commit that never went through, the common case, leaves the name free at once.
bool new_file_may_have_gone(const EngineLoopState& loop, int64_t job_id, const std::string& drive) {
  auto found = loop.unanswered_commits.find(job_id);
  if (found == loop.unanswered_commits.end() || found->second.drive != drive || !found->second.name_taken)
    return false;
  auto reads = loop.feed_reads.find(drive);
  return found->second.feed_reads == (reads == loop.feed_reads.end() ? 0 : reads->second);
}

// What a try before a stop found is gone with the stop: a start that came between the try that found the
// name taken and the one that finds it free let the file go up again beside the trash. Until the drive's
// feed is read after the start, the note of the unanswered commit at the file's path tells it.
void remember_name_taken(Engine& engine, int64_t job_id, const std::string& drive, const RootMatch& root) {
  EngineLoopState& loop = engine.loop;
  if (loop.unanswered_commits.contains(job_id) || loop.feed_reads[drive] != 0) return;
  auto taken = drive_store_name_taken_after_sent(*engine.shared->store, drive, root.server_path);
  if (!taken) log::warn(kEngineLogTarget, "drive: {}", taken.error().text);
  if (!taken || !*taken) return;
  UnansweredCommit commit;
  commit.drive = drive;
  commit.name_taken = true;
  commit.server_path = root.server_path;
  loop.unanswered_commits.emplace(job_id, std::move(commit));
}

boost::asio::awaitable<Done> run_upload(Engine& engine, const DriveJob& queued, const DriveRoots& roots) {
  DriveJob job = queued;
  DriveEngineShared& shared = *engine.shared;
  DriveStore& store = *shared.store;
  std::optional<DriveNode> node;
  // The earlier try's new item is this computer's: a save since then is its next version. Sent as a new
  // file, it would meet that item's name and be set aside as a conflict. A later save's job replaces the
  // earlier one in the queue, and asks in its place.
  bool landed_apart = false;
  auto landed = landed_apart_onto(engine.loop, store, queued);
  if (!landed) co_return std::unexpected(drive_store_error(landed.error()));
  if (*landed != engine.loop.landed_apart.end()) {
    auto stored = drive_store_node_by_id(store, (*landed)->second.drive, (*landed)->second.node_id);
    if (!stored) co_return std::unexpected(drive_store_error(stored.error()));
    if (*stored && !(*stored)->is_dir && (!job.node_id || *job.node_id == (*stored)->node_id)) {
      landed_apart = true;
      if (!job.node_id) {
        job.node_id = (*stored)->node_id;
        job.table_id = (*stored)->table_id;
        job.expected_version = (*stored)->version;
      }
    }
  }
  if (job.node_id) {
    auto stored = drive_store_node_by_id(store, job.table_id.value_or(""), *job.node_id);
    if (!stored && job.table_id) co_return std::unexpected(drive_store_error(stored.error()));
    if (stored) node = std::move(*stored);
  }
  // An edit followed by a rename: the node's file is where its row now says.
  std::string rel = node ? node->rel : job.rel;
  std::optional<RootMatch> root = drive_resolve_root(roots, rel);
  std::optional<LocalMeta> meta = shared.host->stat(rel);
  // Unless the row has not caught up with a move the job followed (a folder above set aside under a conflict
  // name): the job's path shows the item's own placeholder. Taken for gone, the edit's job ended with the row
  // left modified, and every later change of the item from the service set the file aside as a conflict.
  if (node && !meta && !drive_rel_equal(job.rel, node->rel))
    if (std::optional<LocalMeta> there = shared.host->stat(job.rel);
        there && !there->is_dir && there->is_placeholder &&
        there->identity == drive_identity(node->table_id, node->node_id)) {
      rel = job.rel;
      root = drive_resolve_root(roots, rel);
      meta = std::move(there);
    }
  if (!root || !meta) co_return Done{};
  if (meta->is_dir) {
    // A folder whose marking failed: its row names it, but until marked it is a plain folder here, which the
    // feed and every later check take for one the service already shows.
    if (node && node->is_dir &&
        !(meta->is_placeholder && meta->identity == drive_identity(node->table_id, node->node_id)))
      co_return mark_in_sync(*shared.host, *node);
    co_return Done{};
  }
  std::string drive = job_drive(job, *root);
  // A new file that became an item since this job was queued (the feed reported the item an earlier try's
  // unanswered commit made, with the file's bytes) and was saved again since, by replace: the save's upload
  // onto that item is queued at this path and sends it. Sent as new, the file met the item's name and was set
  // aside as a conflict copy, the item keeping the bytes the save replaced.
  if (!job.node_id && !node) {
    auto shown = drive_store_node_by_rel(store, rel);
    if (!shown) co_return std::unexpected(drive_store_error(shown.error()));
    if (*shown && !(*shown)->is_dir && (*shown)->table_id == drive) {
      auto onto = drive_store_item_uploads_at(store, rel);
      if (!onto) co_return std::unexpected(drive_store_error(onto.error()));
      if (std::ranges::any_of(*onto, [&](const DriveJob& upload) {
            return upload.id != queued.id && upload.node_id == (*shown)->node_id;
          }))
        co_return Done{};
    }
  }
  if (landed_apart && node)
    if (auto followed = co_await follow_folder_again(engine, queued, *node); !followed) co_return followed;
  if (job.node_id && !job.table_id) {
    auto stored = drive_store_node_by_id(store, drive, *job.node_id);
    if (!stored) co_return std::unexpected(drive_store_error(stored.error()));
    node = std::move(*stored);
  }
  // An item the records no longer know (rebuilt while its upload waited), its path now finding only a file
  // in other letter case whose row names another item: this job's file is gone. Sent onto the item, and up
  // as new when the service no longer had it, that file's bytes left their own item without a row.
  if (job.node_id && !node && meta->name != drive_path_file_name(rel)) {
    auto shown = drive_store_node_by_rel(store, drive_path_join(drive_path_parent(rel), meta->name));
    if (!shown) co_return std::unexpected(drive_store_error(shown.error()));
    if (*shown && (*shown)->node_id != *job.node_id) co_return Done{};
  }
  if (job.node_id && !node) {
    // The item left this drive here (moved to another drive or out of the folder) and goes to the trash:
    // what its old path holds now is a new file of the user's. Sent onto the item, it would go to the
    // trash with it.
    auto trashing = drive_store_trash_queued(store, drive, *job.node_id);
    if (!trashing) co_return std::unexpected(drive_store_error(trashing.error()));
    if (*trashing) {
      job.node_id.reset();
      job.expected_version.reset();
    }
  }
  if (!job.node_id && meta->is_placeholder && meta->identity) {
    // The new file was set aside under a conflict name (a service item took its path) and the path now
    // shows that item, whose row names this path: nothing of the user's is left here to send. (A placeholder
    // whose row names another path was set aside itself, and goes up as a new file.) Edited since, the
    // placeholder holds a new version of that item, and goes up onto it from the version its row shows: sent
    // as a new file, it met the item's name and was set aside in turn, the row left naming nothing here.
    if (auto identity = drive_split_identity(*meta->identity)) {
      auto shown = drive_store_node_by_id(store, identity->first, identity->second);
      if (!shown) co_return std::unexpected(drive_store_error(shown.error()));
      if (*shown && drive_rel_equal((*shown)->rel, rel)) {
        if (meta->in_sync || (*shown)->is_dir) co_return Done{};
        node = **shown;
        job.node_id = node->node_id;
        job.table_id = node->table_id;
        job.expected_version = node->version;
      }
    }
  }
  if (!job.node_id && meta->is_placeholder && !meta->in_sync && meta->identity) {
    // The new file became an item of its own since this job was queued (an earlier try went through and
    // was settled here, the job left in the queue by a stop) and was edited again: its row names this path
    // and its placeholder that item. It goes up onto the item. Sent as new, it met the item's own name and
    // was set aside as a conflicting copy, the item's row left naming a file that was gone.
    auto shown = drive_store_node_by_rel(store, rel);
    if (!shown) co_return std::unexpected(drive_store_error(shown.error()));
    if (*shown && !(*shown)->is_dir && (*shown)->table_id == drive &&
        *meta->identity == drive_identity((*shown)->table_id, (*shown)->node_id)) {
      node = std::move(*shown);
      job.node_id = node->node_id;
      job.table_id = node->table_id;
      job.expected_version = node->version;
    }
  }
  if (node) {
    // A placeholder of another item (moved here from another drive onto the place of this one's removed
    // file) holds that item's bytes, not this one's: it goes up onto this item.
    if (meta->is_placeholder && meta->in_sync &&
        (!meta->identity || *meta->identity == drive_identity(node->table_id, node->node_id))) {
      // Sent already (an earlier job's upload settled it after this one was planned): the row marked
      // modified when this job was planned is in sync again, or every later change of the item from the
      // service would set the file aside as a conflicting edit.
      if (node->state != NodeState::Synced)
        if (auto synced = drive_store_set_node_state(store, node->table_id, node->node_id, NodeState::Synced);
            !synced)
          co_return std::unexpected(drive_store_error(synced.error()));
      co_return Done{};
    }
    if ((node->sha256 || meta->is_placeholder) &&
        co_await holds_bytes(*shared.host, rel, *meta, node->sha256,
                             drive_identity(node->table_id, node->node_id), node->size)) {
      (void)drive_store_set_node_state(store, node->table_id, node->node_id, NodeState::Synced);
      co_return mark_in_sync(*shared.host, *node);
    }
    if (node->state == NodeState::Modified)
      (void)drive_store_set_node_state(store, node->table_id, node->node_id, NodeState::Uploading);
  }
  // A new item goes up under the name the folder gives the file. The job's path may differ from it in letter
  // case (a file written in other case at the place of one set aside while the job waited): the row named by
  // the job's path named no file here.
  if (!job.node_id && !node && !meta->name.empty() && meta->name != drive_path_file_name(rel))
    rel = drive_path_join(drive_path_parent(rel), meta->name);
  if (!job.node_id && !node && co_await waits_for_try_renamed_away(engine, roots, queued, drive, *root, rel))
    co_return std::unexpected(DriveError::offline());
  std::optional<UploadOverwrite> overwrite;
  if (job.node_id) overwrite = UploadOverwrite{*job.node_id, job.expected_version};
  UploadInput input{drive, parent_service_path(*root), std::string(drive_path_file_name(rel)), rel,
                    overwrite};
  if (!overwrite) {
    unanswered_new_file_onto(engine.loop, queued.id, drive, root->server_path);
    remember_name_taken(engine, queued.id, drive, *root);
  }
  input.stop_when_name_free = !overwrite && new_file_may_have_gone(engine.loop, queued.id, drive);
  bool commit_sent = false;
  auto committed = co_await drive_api_upload(shared.app.request, shared.app.transfer, *shared.host,
                                             std::move(input), meta->size, &commit_sent);
  // A try at this path that reached an answer, or found the item it made, tells what became of the earlier
  // one: a file renamed from here later has nothing to wait for.
  const auto forget_tries_here = [&] {
    std::erase_if(engine.loop.unanswered_new_files, [&](const UnansweredNewFile& tried) {
      return tried.drive == drive && tried.server_path == root->server_path;
    });
  };
  if (committed) {
    (void)drive_store_forget_sent(store, drive, root->server_path);
    forget_tries_here();
    if (job.node_id) co_return co_await settle_sent(engine, drive, rel, *committed, {});
    auto followed = co_await into_moved_folder(engine, drive, rel, *committed);
    auto settled = co_await settle_sent(engine, drive, rel, *committed, {});
    if (!settled || followed) co_return settled;
    // Settled where it landed, the item is this computer's either way; the job's next try asks again.
    engine.loop.landed_apart[queued.id] = {drive, committed->node_id, committed->parent_id.value_or("")};
    co_return followed;
  }
  const DriveError& error = committed.error();
  if (error.is("name_free")) {
    // Whether the earlier commit made the file an item the service has since trashed or moved away, or
    // never went through, only the feed tells: until it is read, the job waits.
    UnansweredCommit& commit = engine.loop.unanswered_commits[queued.id];
    commit.held = true;
    commit.alone = true;
    log::info(kEngineLogTarget, "drive: {} waits for the server's changes: an earlier try may have gone up", rel);
    co_return std::unexpected(error);
  }
  if (commit_unanswered(error, commit_sent)) {
    co_await note_unanswered(engine, drive, *root, rel, commit_sent && !job.node_id);
    if (commit_sent) {
      UnansweredCommit commit{drive, engine.loop.feed_reads[drive], false, job.node_id, false, false, {}};
      if (!job.node_id) commit.server_path = root->server_path;
      engine.loop.unanswered_commits[queued.id] = std::move(commit);
    }
  }
  if (error.is("VERSION_CONFLICT") || (!overwrite && error.is("NAME_CONFLICT"))) {
    if (job.node_id) {
      auto current = co_await drive_api_stat(shared.app.request, drive, *job.node_id);
      if (!current) co_return std::unexpected(current.error());
      // The newer version may hold the very bytes the file holds: an earlier try whose commit went through
      // while its answer was lost. Nobody else's edit is there to keep aside.
      const std::string identity = drive_identity(drive, *job.node_id);
      if (current->sha256 && current->size_bytes == meta->size &&
          co_await holds_bytes(*shared.host, rel, *meta, current->sha256, identity, -1))
        co_return co_await settle_sent(engine, drive, rel, *current, identity);
      // Or bytes this computer sent before the user saved the file again: the save goes up onto that version.
      // Kept aside as a conflict, the bytes the user saved over stayed the item's and came back here. The
      // records may have been rebuilt since, the relist not yet through: the item's row is then written
      // anew, at the file's place.
      std::optional<DriveNode> own = node;
      if (!own && current->node_type == NodeType::File) {
        own = drive_engine_node_from_remote(roots, drive, *current);
        if (own) {
          own->rel = rel;
          own->server_path = root->server_path;
        }
      }
      if (own && current->sha256) {
        auto sent = drive_store_sent_from_here(store, drive, drive_path_normalize(current->path),
                                               *current->sha256);
        if (!sent) co_return std::unexpected(drive_store_error(sent.error()));
        if (*sent) {
          auto onto = drive_engine_go_up_onto_own_version(store, *own, current->version, current->sha256,
                                                          current->size_bytes.value_or(own->size));
          if (!onto) co_return std::unexpected(drive_store_error(onto.error()));
          co_return Done{};
        }
      }
      co_return co_await drive_engine_keep_conflicting_edit(engine, rel, drive, *job.node_id,
                                                            std::move(*current));
    }
    // A new file whose name is taken on the service. After an unanswered commit of the file, the item there
    // may be that commit's own: a later try that finds the name free finds it gone again.
    if (auto commit = engine.loop.unanswered_commits.find(queued.id);
        commit != engine.loop.unanswered_commits.end() &&
        commit->second.feed_reads == engine.loop.feed_reads[drive]) {
      commit->second.name_taken = true;
      if (auto noted = drive_store_note_name_taken(store, drive, root->server_path); !noted)
        log::warn(kEngineLogTarget, "drive: {}", noted.error().text);
    }
    auto earlier = co_await earlier_try(engine, drive, *root, rel);
    if (!earlier) co_return std::unexpected(earlier.error());
    if (*earlier) forget_tries_here();
    if (*earlier && (*earlier)->same_bytes)
      co_return co_await settle_sent(engine, drive, rel, (*earlier)->item, {});
    if (*earlier) co_return continue_earlier_try(engine, roots, drive, *root, rel, (*earlier)->item);
    co_return go_up_under_conflict_name(engine, rel, JobKind::Upload);
  }
  if (overwrite && error.is("NOT_FOUND")) {
    // The service removed the item before its removal reached this computer, and the user edited it here
    // meanwhile: the edit is kept, as a new item. (The answer may also name a folder the service lacks.)
    auto item = co_await drive_api_stat(shared.app.request, drive, overwrite->node_id);
    // Which of the two it is waits for an answer: given up on the upload's refusal, the edit would stay
    // here alone, and the next check would take the item away with the edit.
    if (!item && !item.error().is("NOT_FOUND")) {
      if (node) (void)drive_store_set_node_state(store, node->table_id, node->node_id, NodeState::Modified);
      co_return std::unexpected(item.error());
    }
    // An earlier try's commit may have put the edit there before the service removed the item.
    auto unanswered = unanswered_commit_onto(engine.loop, queued.id, drive, overwrite->node_id);
    // Before a stop, such a commit is known only by its note, and the feed not read since the start.
    if (!item && unanswered == engine.loop.unanswered_commits.end() && engine.loop.feed_reads[drive] == 0) {
      auto digest = co_await drive_file_sha256_hex(*shared.host, rel);
      auto sent = digest ? drive_store_sent_from_here(store, drive, root->server_path, *digest)
                         : StoreResult<bool>(false);
      if (!sent) co_return std::unexpected(drive_store_error(sent.error()));
      if (*sent)
        unanswered =
            engine.loop.unanswered_commits
                .insert_or_assign(queued.id,
                                  UnansweredCommit{drive, 0, false, overwrite->node_id, true, false, {}})
                .first;
    }
    if (!item && unanswered != engine.loop.unanswered_commits.end() &&
        unanswered->second.feed_reads == engine.loop.feed_reads[drive]) {
      unanswered->second.held = true;
      if (node) (void)drive_store_set_node_state(store, node->table_id, node->node_id, NodeState::Modified);
      co_return std::unexpected(error);
    }
    if (!item) {
      if (auto gone = drive_store_delete_node(store, drive, overwrite->node_id); !gone)
        co_return std::unexpected(drive_store_error(gone.error()));
      drive_store_enqueue_job(store, std::vector<DriveJob>{drive_job_new(JobKind::Upload, rel)});
      co_return Done{};
    }
  }
  if (node) (void)drive_store_set_node_state(store, node->table_id, node->node_id, NodeState::Modified);
  co_return std::unexpected(error);
}

}  // namespace

bool drive_engine_unplanned_change_at(const EngineLoopState& loop, std::string_view rel) {
  for (const LocalEvent& event : loop.pending_events)
    for (const std::string& path : local_event_paths(event))
      if (!path.empty() && (drive_rel_equal(path, rel) || drive_path_moved_with(rel, path, ""))) return true;
  return false;
}

int64_t drive_job_retry_delay_ms(uint32_t failures) {
  if (failures >= 10) return 600'000;
  return std::min<int64_t>(2000LL << (failures - 1), 600'000);
}

bool drive_job_final_code(std::string_view code) {
  static constexpr std::array<std::string_view, 9> kFinal = {
      "GONE",         "FORBIDDEN",      "NOT_FOUND",      "UNSUPPORTED",    "INVALID_PATH",
      "NAME_INVALID", "FILE_TOO_LARGE", "QUOTA_EXCEEDED", "INVALID_REQUEST"};
  return std::ranges::find(kFinal, code) != kFinal.end();
}

void drive_engine_service_answered(DriveEngineShared& shared, EngineLoopState& loop) {
  loop.offline = false;
  if (auto released = drive_store_release_held_jobs(*shared.store, base::now_ms()); !released)
    log::warn(kEngineLogTarget, "drive: {}", released.error().text);
}

boost::asio::awaitable<DriveResult<void>> drive_engine_run_job(Engine& engine, const DriveJob& job) {
  DriveRoots roots = drive_engine_roots_snapshot(*engine.shared);
  if (job.kind == JobKind::Trash) co_return co_await run_trash(engine, job);
  if (job.kind == JobKind::Upload) co_return co_await run_upload(engine, job, roots);
  std::optional<RootMatch> root = drive_resolve_root(roots, job.rel);
  if (!root) co_return Done{};
  switch (job.kind) {
    case JobKind::Mkdir:
      co_return co_await run_mkdir(engine, job, *root);
    case JobKind::Move:
      co_return co_await run_move(engine, job, *root);
    case JobKind::Replace:
      co_return co_await run_replace(engine, job, *root);
    default:
      co_return Done{};
  }
}

boost::asio::awaitable<void> drive_engine_run_due_jobs(Engine& engine) {
  DriveEngineShared& shared = *engine.shared;
  EngineLoopState& loop = engine.loop;
  auto due = drive_store_due_jobs(*shared.store, base::now_ms(), kJobsPerPass);
  if (!due) {
    log::warn(kEngineLogTarget, "drive: {}", due.error().text);
    co_return;
  }
  for (const DriveJob& job : *due) {
    if (shared.stop_requested.load()) co_return;
    if (upload_waits_for_plan(engine, job) || item_waits_for_folder_move(engine, job) ||
        upload_waits_for_trash_at_its_place(engine, job)) {
      // Not a try: nothing was asked of the service.
      retry_uncounted(*shared.store, job);
      continue;
    }
    if (upload_waits_for_feed(engine, job, drive_engine_roots_snapshot(shared))) {
      // Not a try either; as after an outage, the jobs behind it wait too.
      retry_uncounted(*shared.store, job);
      if (waits_alone(loop, job)) continue;
      co_return;
    }
    auto done = co_await drive_engine_run_job(engine, job);
    if (done) {
      loop.unanswered_commits.erase(job.id);
      loop.landed_apart.erase(job.id);
      (void)drive_store_delete_job(*shared.store, job.id);
      drive_engine_service_answered(shared, loop);
      continue;
    }
    if (upload_waits_for_feed(engine, job, drive_engine_roots_snapshot(shared))) {
      // What the try found is only known once the feed is read: not a failure that counts.
      retry_uncounted(*shared.store, job);
      if (waits_alone(loop, job)) continue;
      co_return;
    }
    const DriveError& error = done.error();
    // An outage or a lost session never gives a job up, and holds back the jobs behind it: the edit waits
    // for the service. An answer the service did send counts toward giving up like any failure.
    bool held_back = error.kind != DriveError::Kind::Drive && !error.answered;
    uint32_t failures = job.attempts + 1;
    if (!held_back && (failures > kJobAttemptLimit || drive_job_final_code(error.code))) {
      log::warn(kEngineLogTarget, "drive: gave up on {} {} ({})", job_kind_text(job.kind), job.rel,
                drive_error_code(error));
      loop.last_error = drive_api_error_text(error);
      loop.unanswered_commits.erase(job.id);
      loop.landed_apart.erase(job.id);
      (void)drive_store_delete_job(*shared.store, job.id);
    } else {
      // A job held back keeps its count, so that the service's first refusal after an outage is not taken
      // for the last of many.
      (void)drive_store_job_retry(*shared.store, job.id, held_back ? job.attempts : failures,
                                  base::now_ms() + drive_job_retry_delay_ms(failures),
                                  drive_error_code(error));
    }
    drive_engine_set_last_error(loop, error);
    if (held_back) co_return;
  }
}

}  // namespace quorvel::drive
