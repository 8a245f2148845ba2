#pragma once

// The steps of one turn of the engine loop, each run on the engine's task with the loop state it owns.

#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "src/drive/engine/engine.hpp"
#include "src/drive/engine/engine_state.hpp"
#include "src/drive/engine/job_store.hpp"
#include "src/drive/engine/sync.hpp"

namespace quorvel::drive {

// The engine task's view of itself: the shared state and the private loop state.
struct Engine {
  std::shared_ptr<DriveEngineShared> shared;
  EngineLoopState loop;
  ConflictLabel label;  // taken once per run
};

// The folders of the drive roots, depth first, as Changed events; ignored names and what lies below them
// are left out, as are the root folders themselves. Ahead of them, a Removed event for each stored item
// that its folder's listing lacks, except below the root folders in `made_now` (made at this start) and
// after a reset of the records.
std::vector<LocalEvent> drive_engine_startup_scan(DriveEngineShared& shared,
                                                  std::span<const std::string> made_now = {});

// Gives each drive root of `roots` the local folder it was given before (remembered in the store by root
// key), names the others clear of those, moves the folder of a root whose display name changed, and
// remembers the outcome.
void drive_engine_keep_root_folders(DriveEngineShared& shared, DriveRoots& roots);
// The roots, the policy and the items shared with the user; replaces the engine's roots.
boost::asio::awaitable<void> drive_engine_roots_check(Engine& engine);
// The shared items as the Drive folder shows them: named after the item, made safe, numbered within their
// table when names collide; an item whose name comes out empty is left out with a warn line.
std::vector<SharedRoot> drive_shared_roots_named(const std::vector<SharedItem>& items);
// Starts a server check of these drives; the first of a run also takes every drive the store holds rows of
// that the roots no longer show.
void drive_engine_check_drives(Engine& engine, const std::vector<std::string>& table_ids);
// One step of the running server check.
boost::asio::awaitable<void> drive_engine_check_step(Engine& engine);
// A change of drive `table_id` could not be taken in here: the drive is checked again later.
void drive_engine_check_later(Engine& engine, std::string_view table_id);
// Starts the check of the drives waiting for one, once its time has come and no check runs.
void drive_engine_start_due_recheck(Engine& engine, int64_t now_ms);
// One pass over the change feeds; answers whether any drive reported changes.
boost::asio::awaitable<bool> drive_engine_poll_changes(Engine& engine);
// Applies one change's actions, then lists the folders that came into view.
boost::asio::awaitable<void> drive_engine_poll_drive(Engine& engine, const std::vector<SyncAction>& actions,
                                                     std::set<std::string>* taken_with_folder = nullptr);
// Queues each copy kept of local work to go up as new: a folder as a folder, a file as an upload.
void drive_engine_queue_kept_copies(DriveEngineShared& shared, const std::vector<std::string>& kept);
// Queues the kept copies for upload and lists the folders to list, then what those listings bring into view.
boost::asio::awaitable<void> drive_engine_list_folders_in_view(Engine& engine, SyncOutcome first);
// Lists again the folders of service items left out for a sibling in other letter case that is gone from
// here, once nothing of the user's waits to go up.
boost::asio::awaitable<void> drive_engine_bring_in_left_out(Engine& engine);
// Plans the pending local events, and expires safe-save entries.
// Changes in the folder of what is shared with the user wait for the first roots check that lists the shares
// unless `hold_for_shares` is false.
void drive_engine_local_batch(Engine& engine, int64_t now_ms, bool hold_for_shares = true);
// The changes held for the shares go back to the front of the pending ones, to be planned next.
void drive_engine_release_held_for_shares(EngineLoopState& loop);
void drive_engine_safe_save_expiry(Engine& engine, int64_t now_ms);
// The engine moved the local item at `from` to `to`: the events and safe-save entries not yet planned at or
// below it follow it, and what no event may have told of there is looked at again by the next batch.
void drive_engine_follow_move(Engine& engine, std::string_view from, std::string_view to);
// Whether a local change still waiting for its batch touches `rel` (the path itself or a folder above it, in
// any letter case).
bool drive_engine_unplanned_change_at(const EngineLoopState& loop, std::string_view rel);
// Before the trash of a folder: the items the service moved into it since this computer last listed it are
// moved back out to where this computer shows them, those it put or changed there since the user saw it go to
// the folder's own folder, and the trash is queued again behind them. Answers whether the trash waits; false
// for a file, or a folder holding only what the user saw in it.
boost::asio::awaitable<DriveResult<bool>> drive_engine_move_out_before_trash(Engine& engine,
                                                                             const DriveJob& trash);
// Runs the jobs that are due.
boost::asio::awaitable<void> drive_engine_run_due_jobs(Engine& engine);

}  // namespace quorvel::drive
