#pragma once

// The job table: the queue of local changes the service has not taken yet, retried with a growing delay.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/drive/engine/local_event.hpp"
#include "src/drive/engine/safesave.hpp"
#include "src/drive/engine/store.hpp"

namespace quorvel::drive {

enum class JobKind : uint8_t { Upload, Mkdir, Move, Trash, Replace };
std::string_view job_kind_text(JobKind kind);
// Exactly one of the five texts, or none.
std::optional<JobKind> job_kind_from_text(std::string_view text);

struct DriveJob {
  int64_t id = 0;  // 0 until stored
  JobKind kind = JobKind::Upload;
  std::string rel;
  std::optional<std::string> node_id;
  std::optional<std::string> table_id;
  std::optional<int64_t> expected_version;
  std::optional<std::string> target;  // Replace: the node whose content is replaced
  uint32_t attempts = 0;
  int64_t next_at_ms = 0;
  std::optional<std::string> last_error;
  // Replace: the bytes the source held when the replace was planned (none when its row had no digest).
  std::optional<std::string> source_sha256;
  friend bool operator==(const DriveJob&, const DriveJob&) = default;
};

// Due at once, no attempts, every optional field empty.
DriveJob drive_job_new(JobKind kind, std::string rel);

// Reads a row of the job columns in their order. Fails with the reason when the kind is none of the five or a
// value has the wrong type.
std::expected<DriveJob, std::string> drive_store_job_from_row(const sql::Statement& row);

// Stores a planning result. A planning error, and each job that cannot be stored, is logged and the rest go
// on; an upload replaces a queued upload of the same path (ASCII case-insensitive), nothing else does.
void drive_store_enqueue_job(DriveStore& store, const StoreResult<std::vector<DriveJob>>& planned);
StoreResult<void> drive_store_delete_job(DriveStore& store, int64_t id);
// The jobs due at `now_ms`, oldest first, at most `limit`. A row that cannot be run (an unknown kind, a value
// of the wrong type) is deleted with a warn line instead of coming back at every read.
StoreResult<std::vector<DriveJob>> drive_store_due_jobs(DriveStore& store, int64_t now_ms, int64_t limit);
// All queued jobs, or those of one kind.
StoreResult<int64_t> drive_store_job_counts(DriveStore& store, std::optional<JobKind> kind = {});
// The earliest next_at_ms of any job; none when the queue is empty.
StoreResult<std::optional<int64_t>> drive_store_earliest_job_ms(DriveStore& store);
StoreResult<void> drive_store_job_retry(DriveStore& store, int64_t id, uint32_t attempts, int64_t next_at_ms,
                                        std::string_view error);
// Whether a trash of that item is queued.
StoreResult<bool> drive_store_trash_queued(DriveStore& store, std::string_view table_id,
                                           std::string_view node_id);
// Whether a move of that item is queued.
StoreResult<bool> drive_store_move_queued(DriveStore& store, std::string_view table_id,
                                          std::string_view node_id);
// Whether a move of that item, in drive `table_id`, was queued after the job `after_id`.
StoreResult<bool> drive_store_move_queued_after(DriveStore& store, std::string_view table_id,
                                                std::string_view node_id, int64_t after_id);
// The queued uploads onto an item at `rel` (ASCII case-insensitive), oldest first.
StoreResult<std::vector<DriveJob>> drive_store_item_uploads_at(DriveStore& store, std::string_view rel);
// The queued uploads onto an item below folder `folder` (ASCII case-insensitive), oldest first.
StoreResult<std::vector<DriveJob>> drive_store_item_uploads_below(DriveStore& store, std::string_view folder);
// Moves the queued uploads onto that item at `from` (ASCII case-insensitive) to `to`, where its file went.
StoreResult<void> drive_store_follow_uploads(DriveStore& store, std::string_view table_id,
                                             std::string_view node_id, std::string_view from, std::string_view to);
// The queued uploads of files that have no item yet, oldest first.
StoreResult<std::vector<DriveJob>> drive_store_new_file_uploads(DriveStore& store);
// Whether a trash of an item is queued at `rel` (ASCII case-insensitive).
StoreResult<bool> drive_store_trash_queued_at(DriveStore& store, std::string_view rel);
// Whether any job is queued at `rel` (ASCII case-insensitive).
StoreResult<bool> drive_store_job_queued_at(DriveStore& store, std::string_view rel);
// Drops the moves of the item of `move` queued before it: that move went through and names where it ends.
StoreResult<void> drive_store_drop_moves_before(DriveStore& store, const DriveJob& move);
// The jobs an outage or a lost session held back: due at `now_ms`, with the attempts they had.
StoreResult<void> drive_store_release_held_jobs(DriveStore& store, int64_t now_ms);

// Takes the queued jobs whose path lies below folder `from` (ASCII case-insensitive) out of the queue, oldest
// first, with their paths moved to folder `to`, ready to be queued again.
StoreResult<std::vector<DriveJob>> drive_store_take_jobs_below(DriveStore& store, std::string_view from,
                                                               std::string_view to);
// Moves the queued makings of folders below folder `from` (ASCII case-insensitive) to folder `to`, where the
// engine moved that folder here.
StoreResult<void> drive_store_follow_mkdirs_below(DriveStore& store, std::string_view from, std::string_view to);
// Takes the queued trash jobs of `rel` and of the folders above it out of the queue, oldest first.
StoreResult<std::vector<DriveJob>> drive_store_take_trash_jobs_above(DriveStore& store, std::string_view rel);

// Paths with local work in flight, duplicates kept: the pending events' paths, each safe-save entry's rel
// and temporary path, then every distinct rel of the job queue.
StoreResult<std::vector<std::string>> drive_busy_paths(DriveStore& store, std::span<const LocalEvent> pending,
                                                       std::span<const SafeSaveEntry> safe_saves);

}  // namespace quorvel::drive
