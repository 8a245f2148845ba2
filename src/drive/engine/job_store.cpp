/*
 * Keeps the queue of local changes in the job table, each function binding one of the fixed
 * statements below and holding store.mutex while they run. Planned jobs go in through
 * drive_store_enqueue_job, come out oldest first by id through drive_store_due_jobs, and are then
 * deleted or rescheduled by id. Rows come back as DriveJob values through
 * drive_store_job_from_row, which turns the stored kind text back into a JobKind by its place in
 * kJobKinds. Paths compare ASCII case-insensitively, either with COLLATE NOCASE or by lowering a
 * prefix. A folder's queued work is taken out in one transaction and handed back with moved paths,
 * to be queued again behind the rest.
 */
#include "src/drive/engine/job_store.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "base/log.hpp"
#include "src/drive/engine/paths.hpp"

namespace quorvel::drive {
namespace {

// The order must match JobKind's enumerators: job_kind_text indexes this array by the enum's value
// and job_kind_from_text returns the index, so Move, the third enumerator, is stored as "move".
constexpr std::array<std::string_view, 5> kJobKinds = {"upload", "mkdir", "move", "trash", "replace"};

// drive_store_job_from_row reads these columns by position, 0 for id through 10 for source_sha256,
// so every query it reads must select them in this order.
#define JOB_COLUMNS \
  "id, kind, rel, node_id, table_id, expected_version, target, attempts, next_at_ms, last_error, " \
  "source_sha256"

// Only an upload of the same item: one of another item at that path (renamed away since, its row following
// it) still has an edit to send.
constexpr sql::Sql kDropQueuedUpload{"drop queued upload",
                                     "DELETE FROM job WHERE kind = 'upload' AND rel = ?1 COLLATE NOCASE AND "
                                     "node_id IS ?2 AND table_id IS ?3"};
// A move names where the item ends, so one that went through supersedes the moves of the item queued before
// it: held back by a failure, one of those would take the item back to a name the user had left.
constexpr sql::Sql kDropEarlierMoves{
    "drop earlier moves",
    "DELETE FROM job WHERE kind = 'move' AND node_id = ?1 AND table_id IS ?2 AND id < ?3"};
// Used by drive_store_take_jobs_below for a move it is taking. A move of the same item with a
// higher id still in the table means the taken move is superseded. IS lets a NULL table_id match a
// NULL one.
constexpr sql::Sql kLaterMoveQueued{
    "later move queued",
    "SELECT count(*) FROM job WHERE kind = 'move' AND node_id = ?1 AND table_id IS ?2 AND id > ?3"};
// No id is bound: the table supplies it, and the other queries treat ascending id as queue order.
constexpr sql::Sql kInsertJob{
    "insert job",
    "INSERT INTO job (kind, rel, node_id, table_id, expected_version, target, attempts, "
    "next_at_ms, last_error, source_sha256) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"};
constexpr sql::Sql kDeleteJob{"delete job", "DELETE FROM job WHERE id = ?1"};
// Due rows come oldest queued first, ordered by id and not by next_at_ms. ?2 caps how many come
// back.
constexpr sql::Sql kDueJobs{"due jobs",
                            "SELECT " JOB_COLUMNS " FROM job WHERE next_at_ms <= ?1 ORDER BY id LIMIT ?2"};
constexpr sql::Sql kCountAll{"count jobs", "SELECT count(*) FROM job"};
constexpr sql::Sql kCountKind{"count jobs of a kind", "SELECT count(*) FROM job WHERE kind = ?1"};
// min over an empty table gives one row holding NULL, which single turns into an empty optional.
constexpr sql::Sql kEarliest{"earliest job time", "SELECT min(next_at_ms) FROM job"};
constexpr sql::Sql kRetry{"job retry",
                          "UPDATE job SET attempts = ?2, next_at_ms = ?3, last_error = ?4 WHERE id = ?1"};
// Only rows whose last error is 'offline' or 'signed_out' and that wait past ?1 are made due at
// ?1. Their attempts column is left untouched.
constexpr sql::Sql kReleaseHeld{"release held jobs",
                                "UPDATE job SET next_at_ms = ?1 WHERE next_at_ms > ?1 AND "
                                "last_error IN ('offline', 'signed_out')"};
// DISTINCT removes exact duplicates within the queue only. drive_busy_paths appends these after
// the event and safe-save paths without deduplicating across them.
constexpr sql::Sql kBusyRels{"busy rels", "SELECT DISTINCT rel FROM job"};
// table_id = ?1 never matches a NULL table_id, so a trash with no table is never counted here.
constexpr sql::Sql kTrashQueued{
    "trash queued", "SELECT count(*) FROM job WHERE kind = 'trash' AND table_id = ?1 AND node_id = ?2"};
// As with trashes, a move whose table_id is NULL is not counted.
constexpr sql::Sql kMoveQueued{
    "move queued", "SELECT count(*) FROM job WHERE kind = 'move' AND table_id = ?1 AND node_id = ?2"};
// Unlike kLaterMoveQueued, a move with a NULL table_id also counts, and node_id is bound first
// here.
constexpr sql::Sql kLaterMoves{
    "later moves",
    "SELECT count(*) FROM job WHERE kind = 'move' AND node_id = ?1 AND (table_id = ?2 OR table_id IS NULL) AND "
    "id > ?3"};
// Only uploads onto an existing item, with both ids set. They are ordered by id so callers can
// walk them from the end to see the newest first.
constexpr sql::Sql kItemUploadsAt{"uploads of items queued at a path",
                                  "SELECT " JOB_COLUMNS " FROM job WHERE kind = 'upload' AND rel = ?1 COLLATE "
                                  "NOCASE AND node_id IS NOT NULL AND table_id IS NOT NULL ORDER BY id"};
// An edit waiting to go up follows its file to a new name: the job's path is what names the file once the
// records are rebuilt, and what keeps a relist from taking the file for content of its own.
constexpr sql::Sql kFollowUploads{"uploads follow their file",
                                  "UPDATE job SET rel = ?4 WHERE kind = 'upload' AND table_id = ?1 AND "
                                  "node_id = ?2 AND rel = ?3 COLLATE NOCASE"};
// The prefix test compares the first length(folder)+1 characters of rel with folder + '/', both
// lowercased. For folder "Docs" it matches "docs/a.txt" but not "Docs" itself or "Docsx/a".
constexpr sql::Sql kItemUploadsBelow{
    "uploads of items queued below a folder",
    "SELECT " JOB_COLUMNS
    " FROM job WHERE kind = 'upload' AND node_id IS NOT NULL AND table_id IS NOT NULL AND "
    "lower(substr(rel, 1, length(?1) + 1)) = lower(?1 || '/') ORDER BY id"};
// Uploads of files with no item yet, recognised by a NULL node_id.
constexpr sql::Sql kNewFileUploads{"uploads of new files",
                                   "SELECT " JOB_COLUMNS
                                   " FROM job WHERE kind = 'upload' AND node_id IS NULL ORDER BY id"};
// Only trashes of known items, those with node_id set, count.
constexpr sql::Sql kTrashQueuedAt{
    "trash queued at a path",
    "SELECT count(*) FROM job WHERE kind = 'trash' AND rel = ?1 COLLATE NOCASE AND node_id IS NOT NULL"};
// Counts a job of any kind at the path.
constexpr sql::Sql kQueuedAt{"job queued at a path",
                             "SELECT count(*) FROM job WHERE rel = ?1 COLLATE NOCASE"};
// Takes every kind of job strictly below the folder. The folder's own jobs do not match, since
// they lack the trailing '/'.
constexpr sql::Sql kJobsBelow{
    "jobs below a folder",
    "SELECT " JOB_COLUMNS
    " FROM job WHERE lower(substr(rel, 1, length(?1) + 1)) = lower(?1 || '/') ORDER BY id"};
// A folder's making waiting in the queue follows the folder when the engine itself moves a folder above it.
constexpr sql::Sql kFollowMkdirsBelow{
    "folder makings follow a folder above",
    "UPDATE job SET rel = ?2 || substr(rel, length(?1) + 1) WHERE kind = 'mkdir' AND "
    "lower(substr(rel, 1, length(?1) + 1)) = lower(?1 || '/')"};
// The test is the reverse of the prefix test: a trash matches when its rel equals ?1 or is a
// folder prefix of it. With ?1 = "a/b/c", trashes of "a" and "a/b" match, but "a/bc" does not.
constexpr sql::Sql kTrashAbove{"trash jobs at or above a path",
                               "SELECT " JOB_COLUMNS
                               " FROM job WHERE kind = 'trash' AND (rel = ?1 COLLATE NOCASE OR "
                               "lower(substr(?1, 1, length(rel) + 1)) = lower(rel || '/')) ORDER BY id"};

#undef JOB_COLUMNS

// For an upload, any queued upload of the same item at the same path is deleted first. The ids are
// compared with IS, so two new-file uploads, both with NULL ids, count as the same. The new row
// then joins the end of the queue under a fresh id.
StoreResult<void> insert(DriveStore& store, const DriveJob& job) {
  std::lock_guard lock(store.mutex);
  if (job.kind == JobKind::Upload) {
    if (auto dropped = sql::run(store.db.bound(kDropQueuedUpload, job.rel, job.node_id, job.table_id));
        !dropped)
      return std::unexpected(std::move(dropped.error()));
  }
  // attempts is widened to int64_t for binding.
  return sql::execute(store.db.bound(kInsertJob, job_kind_text(job.kind), job.rel, job.node_id, job.table_id,
                                     job.expected_version, job.target, int64_t{job.attempts}, job.next_at_ms,
                                     job.last_error, job.source_sha256));
}

// A single integer (or NULL) of a one-row query.
StoreResult<std::optional<int64_t>> single(sql::Result<sql::Statement> stmt) {
  // A statement that failed to prepare passes its error through.
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // No row at all gives an empty optional; callers' value_or(0) turns that into a count of 0.
  if (!*row) return std::optional<int64_t>();
  // Reads column 0, where a NULL gives an empty optional.
  return stmt->read_optional_i64(0);
}

// The jobs a statement selects, leaving out rows that cannot be read; `ids`, when given, gets the id of every
// row.
StoreResult<std::vector<DriveJob>> read_jobs(sql::Result<sql::Statement> stmt, std::vector<int64_t>* ids) {
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<DriveJob> jobs;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    // The id is read before the row is parsed, so take_jobs also deletes rows it cannot parse. An
    // id that cannot be read is pushed as 0.
    if (ids) ids->push_back(stmt->read_i64(0).value_or(0));
    // A row that fails to parse is skipped without a log line here.
    if (auto job = drive_store_job_from_row(*stmt)) jobs.push_back(std::move(*job));
  }
  return jobs;
}

}  // namespace

// Precondition: kind is one of the five enumerators, since the array is indexed without a check.
std::string_view job_kind_text(JobKind kind) {
  return kJobKinds[static_cast<std::size_t>(kind)];
}

// Matching is exact and case-sensitive: "Upload" gives none.
std::optional<JobKind> job_kind_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kJobKinds.size(); ++i)
    if (kJobKinds[i] == text) return static_cast<JobKind>(i);
  return std::nullopt;
}

DriveJob drive_job_new(JobKind kind, std::string rel) {
  DriveJob job;
  job.kind = kind;
  job.rel = std::move(rel);
  return job;
}

std::expected<DriveJob, std::string> drive_store_job_from_row(const sql::Statement& row) {
  DriveJob job;
  std::string kind;
  int64_t attempts = 0;
  sql::RowReader read(row);
  read(0, job.id)(1, kind)(2, job.rel)(3, job.node_id)(4, job.table_id)(5, job.expected_version)(6,
                                                                                                 job.target);
  read(7, attempts)(8, job.next_at_ms)(9, job.last_error)(10, job.source_sha256);
  // A type mismatch in any column fails the whole row, with the reader's text as the reason.
  if (read.failure()) return std::unexpected(read.failure()->text);
  auto known = job_kind_from_text(kind);
  // An unknown kind fails with its text, e.g. "unknown kind rename".
  if (!known) return std::unexpected(fmt::format("unknown kind {}", kind));
  job.kind = *known;
  // Attempts are clamped into uint32_t: zero or negative values become 0, and values above
  // 4294967295 are capped at it.
  job.attempts =
      attempts < 1 ? 0
                   : static_cast<uint32_t>(std::min<int64_t>(attempts, std::numeric_limits<uint32_t>::max()));
  return job;
}

// Each job is inserted under its own lock, so a failed job is only logged: earlier jobs stay
// queued and later ones are still tried.
void drive_store_enqueue_job(DriveStore& store, const StoreResult<std::vector<DriveJob>>& planned) {
  if (!planned) {
    log::warn(kEngineLogTarget, "drive: couldn't plan a local change: {}", planned.error().text);
    return;
  }
  for (const DriveJob& job : *planned) {
    if (auto stored = insert(store, job); !stored)
      log::warn(kEngineLogTarget, "drive: couldn't queue a change: {}", stored.error().text);
  }
}

StoreResult<void> drive_store_delete_job(DriveStore& store, int64_t id) {
  std::lock_guard lock(store.mutex);
  return sql::execute(store.db.bound(kDeleteJob, id));
}

StoreResult<std::vector<DriveJob>> drive_store_due_jobs(DriveStore& store, int64_t now_ms, int64_t limit) {
  std::lock_guard lock(store.mutex);
  std::vector<DriveJob> due;
  // Keeps what the warning line needs for a row that could not be parsed.
  struct Bad {
    int64_t id;
    std::string kind;
    std::string rel;
  };
  std::vector<Bad> bad;
  {
    // The select statement ends with this block, before the deletes below run on the same
    // connection.
    auto stmt = store.db.bound(kDueJobs, now_ms, limit);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(std::move(row.error()));
      if (!*row) break;
      if (auto job = drive_store_job_from_row(*stmt))
        due.push_back(std::move(*job));
      else
        bad.push_back({stmt->read_i64(0).value_or(0), stmt->text_lossy(1), stmt->text_lossy(2)});
    }
  }
  // Such a row would be due at every read and keep the engine busy forever, and a handful of them would fill
  // the read's limit.
  for (const Bad& row : bad) {
    log::warn(kEngineLogTarget, "drive: dropped a queued change it can't run ({} at {})", row.kind, row.rel);
    // A failed delete is only logged; the jobs that were due are still returned.
    if (auto deleted = sql::run(store.db.bound(kDeleteJob, row.id)); !deleted)
      log::warn(kEngineLogTarget, "drive: couldn't drop a queued change: {}", deleted.error().text);
  }
  return due;
}

StoreResult<int64_t> drive_store_job_counts(DriveStore& store, std::optional<JobKind> kind) {
  std::lock_guard lock(store.mutex);
  auto count =
      kind ? single(store.db.bound(kCountKind, job_kind_text(*kind))) : single(store.db.bound(kCountAll));
  if (!count) return std::unexpected(std::move(count.error()));
  // count(*) always yields a row, so value_or(0) only covers the empty-optional case.
  return count->value_or(0);
}

StoreResult<std::optional<int64_t>> drive_store_earliest_job_ms(DriveStore& store) {
  std::lock_guard lock(store.mutex);
  return single(store.db.bound(kEarliest));
}

StoreResult<void> drive_store_job_retry(DriveStore& store, int64_t id, uint32_t attempts, int64_t next_at_ms,
                                        std::string_view error) {
  std::lock_guard lock(store.mutex);
  // The attempts, next time and error are stored exactly as given; nothing is incremented here.
  return sql::execute(store.db.bound(kRetry, id, int64_t{attempts}, next_at_ms, error));
}

namespace {
// Binds table_id to ?1 and node_id to ?2, the order of kTrashQueued and kMoveQueued. kLaterMoves
// takes node_id first, so it is bound by hand below.
StoreResult<bool> job_queued(DriveStore& store, const sql::Sql& query, std::string_view table_id,
                             std::string_view node_id) {
  std::lock_guard lock(store.mutex);
  auto count = single(store.db.bound(query, table_id, node_id));
  if (!count) return std::unexpected(std::move(count.error()));
  return count->value_or(0) > 0;
}
}  // namespace

StoreResult<bool> drive_store_trash_queued(DriveStore& store, std::string_view table_id,
                                           std::string_view node_id) {
  return job_queued(store, kTrashQueued, table_id, node_id);
}

StoreResult<bool> drive_store_move_queued(DriveStore& store, std::string_view table_id,
                                          std::string_view node_id) {
  return job_queued(store, kMoveQueued, table_id, node_id);
}

StoreResult<bool> drive_store_move_queued_after(DriveStore& store, std::string_view table_id,
                                                std::string_view node_id, int64_t after_id) {
  std::lock_guard lock(store.mutex);
  // Binding order is node_id, table_id, after_id, matching ?1 to ?3 of kLaterMoves.
  auto count = single(store.db.bound(kLaterMoves, node_id, table_id, after_id));
  if (!count) return std::unexpected(std::move(count.error()));
  return count->value_or(0) > 0;
}

StoreResult<std::vector<DriveJob>> drive_store_item_uploads_at(DriveStore& store, std::string_view rel) {
  std::lock_guard lock(store.mutex);
  return read_jobs(store.db.bound(kItemUploadsAt, rel), nullptr);
}

StoreResult<void> drive_store_follow_uploads(DriveStore& store, std::string_view table_id,
                                             std::string_view node_id, std::string_view from, std::string_view to) {
  std::lock_guard lock(store.mutex);
  // Only that item's uploads still at `from` move. Uploads of other items at the same path stay.
  return sql::execute(store.db.bound(kFollowUploads, table_id, node_id, from, to));
}

StoreResult<std::vector<DriveJob>> drive_store_item_uploads_below(DriveStore& store, std::string_view folder) {
  std::lock_guard lock(store.mutex);
  return read_jobs(store.db.bound(kItemUploadsBelow, folder), nullptr);
}

StoreResult<std::vector<DriveJob>> drive_store_new_file_uploads(DriveStore& store) {
  std::lock_guard lock(store.mutex);
  return read_jobs(store.db.bound(kNewFileUploads), nullptr);
}

StoreResult<bool> drive_store_trash_queued_at(DriveStore& store, std::string_view rel) {
  std::lock_guard lock(store.mutex);
  auto count = single(store.db.bound(kTrashQueuedAt, rel));
  if (!count) return std::unexpected(std::move(count.error()));
  return count->value_or(0) > 0;
}

StoreResult<bool> drive_store_job_queued_at(DriveStore& store, std::string_view rel) {
  std::lock_guard lock(store.mutex);
  auto count = single(store.db.bound(kQueuedAt, rel));
  if (!count) return std::unexpected(std::move(count.error()));
  return count->value_or(0) > 0;
}

StoreResult<void> drive_store_drop_moves_before(DriveStore& store, const DriveJob& move) {
  // A move without a node_id could match nothing, since node_id = ?1 never matches NULL, so it
  // succeeds without touching the store.
  if (!move.node_id) return {};
  std::lock_guard lock(store.mutex);
  return sql::execute(store.db.bound(kDropEarlierMoves, *move.node_id, move.table_id, move.id));
}

StoreResult<void> drive_store_release_held_jobs(DriveStore& store, int64_t now_ms) {
  std::lock_guard lock(store.mutex);
  return sql::execute(store.db.bound(kReleaseHeld, now_ms));
}

namespace {
// The jobs a query selects, taken out of the queue.
StoreResult<std::vector<DriveJob>> take_jobs(DriveStore& store, const sql::Sql& query,
                                             std::string_view path) {
  std::lock_guard lock(store.mutex);
  // The select and every delete share this transaction; an early return leaves it uncommitted.
  auto transaction = sql::Transaction::begin(store.db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  std::vector<int64_t> ids;
  // A row that cannot be read goes all the same: the job pass would drop it too.
  auto taken = read_jobs(store.db.bound(query, path), &ids);
  if (!taken) return std::unexpected(std::move(taken.error()));
  // Deletes by every collected id, including those of rows read_jobs could not parse.
  for (int64_t id : ids)
    if (auto deleted = sql::run(store.db.bound(kDeleteJob, id)); !deleted)
      return std::unexpected(std::move(deleted.error()));
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  // Returns only the parsed jobs, still carrying their old ids.
  return taken;
}
}  // namespace

StoreResult<std::vector<DriveJob>> drive_store_take_jobs_below(DriveStore& store, std::string_view from,
                                                               std::string_view to) {
  // take_jobs holds and releases the lock itself; the lambda below locks again for each query it
  // runs.
  auto taken = take_jobs(store, kJobsBelow, from);
  if (!taken) return taken;
  // Queued again, a move goes behind every job queued so far, a later move of its item among them: held back
  // by a failure and run after that one, it took the item back to the name the user had left. The later move
  // names where the item ends, so the earlier one goes now, as it would once the later one went through.
  auto superseded = [&](const DriveJob& move) -> StoreResult<bool> {
    // Only moves of known items can be superseded.
    if (move.kind != JobKind::Move || !move.node_id) return false;
    // First checks the taken jobs for a later move of the same item, with the same node and table
    // and a higher id, that was also below the folder.
    if (std::ranges::any_of(*taken, [&move](const DriveJob& other) {
          return other.kind == JobKind::Move && other.id > move.id && other.node_id == move.node_id &&
                 other.table_id == move.table_id;
        }))
      return true;
    std::lock_guard lock(store.mutex);
    // Otherwise a later move still in the table, outside the folder, supersedes it too.
    auto later = single(store.db.bound(kLaterMoveQueued, *move.node_id, move.table_id, move.id));
    if (!later) return std::unexpected(std::move(later.error()));
    return later->value_or(0) > 0;
  };
  std::vector<DriveJob> kept;
  for (const DriveJob& job : *taken) {
    auto drop = superseded(job);
    if (!drop) return std::unexpected(std::move(drop.error()));
    if (*drop) continue;
    DriveJob again = job;
    // Id 0 marks the job as unstored, so queuing it again gives it a new id at the end. The path
    // is carried from `from` to `to`, for instance "A/x" becomes "B/x" for A renamed to B, and it
    // is kept as it was when it does not lie below `from`.
    again.id = 0;
    again.rel = drive_path_moved_with(job.rel, from, to).value_or(job.rel);
    kept.push_back(std::move(again));
  }
  // Nothing is stored here: the kept jobs are returned for the caller to queue again.
  return kept;
}

StoreResult<void> drive_store_follow_mkdirs_below(DriveStore& store, std::string_view from,
                                                  std::string_view to) {
  std::lock_guard lock(store.mutex);
  // The matched prefix is replaced by `to` whatever its letter case. With from "A" and to "B",
  // "a/sub" becomes "B/sub".
  return sql::execute(store.db.bound(kFollowMkdirsBelow, from, to));
}

StoreResult<std::vector<DriveJob>> drive_store_take_trash_jobs_above(DriveStore& store,
                                                                     std::string_view rel) {
  return take_jobs(store, kTrashAbove, rel);
}

StoreResult<std::vector<std::string>> drive_busy_paths(DriveStore& store, std::span<const LocalEvent> pending,
                                                       std::span<const SafeSaveEntry> safe_saves) {
  // The paths are gathered before locking; only the read of the job table holds store.mutex.
  std::vector<std::string> paths;
  for (const LocalEvent& event : pending)
    for (std::string& path : local_event_paths(event)) paths.push_back(std::move(path));
  for (const SafeSaveEntry& entry : safe_saves) {
    paths.push_back(entry.rel);
    if (entry.temp_path) paths.push_back(*entry.temp_path);
  }
  std::lock_guard lock(store.mutex);
  auto stmt = store.db.bound(kBusyRels);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // The end of the rows returns everything gathered.
    if (!*row) return paths;
    paths.push_back(stmt->text_lossy(0));
  }
}

}  // namespace quorvel::drive
