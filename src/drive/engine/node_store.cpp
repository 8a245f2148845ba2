/*
 * Keeps the node rows, the notes of what a folder's removal took (trash_content) and the
 * unanswered uploads (sent_upload) in SQL tables, each exported function that takes the store
 * holding store.mutex for its whole body. Paths are matched case-insensitively, and a subtree is
 * the row at rel plus every row whose rel begins with rel + "/". Writes that must keep rel unique
 * first delete the row that would clash, then insert or update. The unnamed helpers take no lock,
 * so the locking functions call them rather than one another.
 */
#include "src/drive/engine/node_store.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace quorvel::drive {
namespace {

// The column order here is the index order drive_node_from_row reads; adding or moving a column
// means changing both.
#define NODE_COLUMNS \
  "node_id, table_id, root_key, rel, server_path, is_dir, version, sha256, size, mtime_ms, state"

constexpr sql::Sql kById{"node by id",
                         "SELECT " NODE_COLUMNS " FROM node WHERE table_id = ?1 AND node_id = ?2"};
// NOCASE folds only ASCII letters, so two rels that differ only in a non-ASCII letter's case are
// different rels here.
constexpr sql::Sql kByRel{"node by rel", "SELECT " NODE_COLUMNS " FROM node WHERE rel = ?1 COLLATE NOCASE"};
// ?1 is the rel and ?2 the rel with "/" appended: for "Docs" the query finds "docs" and
// "DOCS/a.txt" but not "Docs2"; rows come sorted by the bytes of rel.
constexpr sql::Sql kSubtree{"node subtree",
                            "SELECT " NODE_COLUMNS
                            " FROM node WHERE rel = ?1 COLLATE NOCASE OR lower(substr(rel, 1, length(?2))) = "
                            "lower(?2) ORDER BY rel"};
constexpr sql::Sql kDeleteSubtree{
    "delete node subtree",
    "DELETE FROM node WHERE rel = ?1 COLLATE NOCASE OR lower(substr(rel, 1, length(?2))) = lower(?2)"};
// Runs before kUpsert: a row of another item at the same rel, in any ASCII case, is deleted so
// that the written row holds the rel alone.
constexpr sql::Sql kUpsertGiveWay{
    "upsert node: free its rel",
    "DELETE FROM node WHERE rel = ?1 COLLATE NOCASE AND NOT (table_id = ?2 AND node_id = ?3)"};
// ?1 to ?11 follow NODE_COLUMNS; when (table_id, node_id) already exists, every other column is
// overwritten, so the row ends up exactly as the node given.
constexpr sql::Sql kUpsert{
    "upsert node", "INSERT INTO node (" NODE_COLUMNS
                   ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(table_id, node_id) "
                   "DO UPDATE SET root_key = ?3, rel = ?4, server_path = ?5, is_dir = ?6, version = ?7, "
                   "sha256 = ?8, size = ?9, mtime_ms = ?10, state = ?11"};
constexpr sql::Sql kDeleteNode{"delete node", "DELETE FROM node WHERE table_id = ?1 AND node_id = ?2"};
// ?1 is the new rel and ?2 the old: the row at the new rel is deleted unless its rel matches the
// old one, as when "a.txt" becomes "A.txt". Rows below the new rel are not touched.
constexpr sql::Sql kRenameGiveWay{
    "rename subtree: free the new rel",
    "DELETE FROM node WHERE rel = ?1 COLLATE NOCASE AND NOT (rel = ?2 COLLATE NOCASE)"};
// Replaces the first length(?1) characters of each matched rel with ?2: old "Docs/Old" and new
// "Docs/New" turn "docs/old/a.txt" into "Docs/New/a.txt". Server paths are compared by exact text:
// only one equal to ?3, or beginning with ?3 + "/", is rewritten, and any other keeps its value.
constexpr sql::Sql kRenameSubtree{
    "rename subtree",
    "UPDATE node SET rel = ?2 || substr(rel, length(?1) + 1), server_path = CASE WHEN server_path = ?3 THEN "
    "?4 "
    "WHEN substr(server_path, 1, length(?3) + 1) = ?3 || '/' THEN ?4 || substr(server_path, length(?3) + 1) "
    "ELSE server_path END WHERE rel = ?1 COLLATE NOCASE OR lower(substr(rel, 1, length(?1) + 1)) = lower(?1 "
    "|| "
    "'/')"};
constexpr sql::Sql kSetState{"set node state",
                             "UPDATE node SET state = ?3 WHERE table_id = ?1 AND node_id = ?2"};
constexpr sql::Sql kNodeIds{"node ids of a drive", "SELECT node_id FROM node WHERE table_id = ?1"};
constexpr sql::Sql kRels{"rels of every node", "SELECT rel FROM node"};
constexpr sql::Sql kNodeCount{"node count", "SELECT count(*) FROM node"};
constexpr sql::Sql kTableIds{"drives with rows", "SELECT DISTINCT table_id FROM node ORDER BY table_id"};
// Where the table's keys clash with a note already there, the new note replaces it.
constexpr sql::Sql kNoteTrashContent{"note trash content",
                                     "INSERT OR REPLACE INTO trash_content (table_id, folder_id, node_id, "
                                     "version, sha256, size, mtime_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"};
constexpr sql::Sql kTrashContent{"trash content",
                                 "SELECT node_id, version, sha256, size, mtime_ms FROM trash_content WHERE "
                                 "table_id = ?1 AND folder_id = ?2"};
constexpr sql::Sql kForgetTrashContent{"forget trash content",
                                       "DELETE FROM trash_content WHERE table_id = ?1 AND folder_id = ?2"};
// Where the table's keys clash, the row already there stays as it is, name_taken included.
constexpr sql::Sql kNoteSent{
    "note sent upload",
    "INSERT OR IGNORE INTO sent_upload (table_id, server_path, sha256) VALUES (?1, ?2, ?3)"};
constexpr sql::Sql kSentFromHere{
    "sent upload", "SELECT 1 FROM sent_upload WHERE table_id = ?1 AND server_path = ?2 AND sha256 = ?3"};
constexpr sql::Sql kSentBytes{"sent bytes",
                              "SELECT 1 FROM sent_upload WHERE table_id = ?1 AND sha256 = ?2 LIMIT 1"};
constexpr sql::Sql kAnySent{"any sent upload", "SELECT 1 FROM sent_upload LIMIT 1"};
// Only changes a 0 to 1, so noting the same name taken twice changes nothing further.
constexpr sql::Sql kNoteNameTaken{
    "note name taken after sent upload",
    "UPDATE sent_upload SET name_taken = 1 WHERE table_id = ?1 AND server_path = ?2 AND name_taken = 0"};
constexpr sql::Sql kNameTakenAfterSent{
    "name taken after sent upload",
    "SELECT 1 FROM sent_upload WHERE table_id = ?1 AND server_path = ?2 AND name_taken != 0 LIMIT 1"};
constexpr sql::Sql kForgetNamesTaken{
    "forget names taken after sent uploads",
    "UPDATE sent_upload SET name_taken = 0 WHERE table_id = ?1 AND name_taken != 0"};
constexpr sql::Sql kForgetSent{"forget sent upload",
                               "DELETE FROM sent_upload WHERE table_id = ?1 AND server_path = ?2"};

#undef NODE_COLUMNS

// Whether the query finds a row at all.
StoreResult<bool> any_row(sql::Result<sql::Statement> stmt) {
  // A failed prepare or step is passed on as the error; only the first step runs.
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row;
}

// Reads the first row only; with rel unique in any case and (table_id, node_id) as the upsert's
// key, kByRel and kById find at most one.
StoreResult<std::optional<DriveNode>> first_node(sql::Result<sql::Statement> stmt) {
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<DriveNode>();
  auto node = drive_node_from_row(*stmt);
  if (!node) return std::unexpected(std::move(node.error()));
  return std::optional<DriveNode>(std::move(*node));
}

// Binds rel and rel + "/" as kSubtree's ?1 and ?2; it takes no lock, so its callers already hold
// store.mutex.
StoreResult<std::vector<DriveNode>> subtree(DriveStore& store, std::string_view rel) {
  return drive_store_collect(store.db.bound(kSubtree, rel, fmt::format("{}/", rel)), drive_node_from_row);
}

}  // namespace

std::string_view node_state_text(NodeState state) {
  // Synced, and any value outside the three named ones, comes out as "synced".
  switch (state) {
    case NodeState::Modified:
      return "modified";
    case NodeState::Uploading:
      return "uploading";
    case NodeState::Synced:
      break;
  }
  return "synced";
}

NodeState node_state_from_text(std::string_view text) {
  if (text == "modified") return NodeState::Modified;
  if (text == "uploading") return NodeState::Uploading;
  return NodeState::Synced;
}

StoreResult<DriveNode> drive_node_from_row(const sql::Statement& row) {
  DriveNode node;
  int64_t is_dir = 0;
  std::string state;
  sql::RowReader read(row);
  // failure() is checked once, after all eleven reads, so a bad value in any column fails the
  // whole row.
  read(0, node.node_id)(1, node.table_id)(2, node.root_key)(3, node.rel)(4, node.server_path)(5, is_dir);
  read(6, node.version)(7, node.sha256)(8, node.size)(9, node.mtime_ms)(10, state);
  if (read.failure()) return std::unexpected(*read.failure());
  // is_dir is stored as an integer; any nonzero value marks a folder.
  node.is_dir = is_dir != 0;
  node.state = node_state_from_text(state);
  return node;
}

StoreResult<std::optional<DriveNode>> drive_store_node_by_id(DriveStore& store, std::string_view table_id,
                                                             std::string_view node_id) {
  std::lock_guard lock(store.mutex);
  return first_node(store.db.bound(kById, table_id, node_id));
}

StoreResult<std::optional<DriveNode>> drive_store_node_by_rel(DriveStore& store, std::string_view rel) {
  std::lock_guard lock(store.mutex);
  return first_node(store.db.bound(kByRel, rel));
}

StoreResult<std::vector<DriveNode>> drive_store_list_subtree(DriveStore& store, std::string_view rel) {
  std::lock_guard lock(store.mutex);
  return subtree(store, rel);
}

StoreResult<void> drive_store_upsert_node(DriveStore& store, const DriveNode& n) {
  std::lock_guard lock(store.mutex);
  // The clashing row is removed first, so the insert or update does not meet another row at the
  // same rel.
  if (auto freed = sql::run(store.db.bound(kUpsertGiveWay, n.rel, n.table_id, n.node_id)); !freed)
    return std::unexpected(std::move(freed.error()));
  return sql::execute(store.db.bound(kUpsert, n.node_id, n.table_id, n.root_key, n.rel, n.server_path,
                                     n.is_dir, n.version, n.sha256, n.size, n.mtime_ms,
                                     node_state_text(n.state)));
}

StoreResult<int64_t> drive_store_delete_node(DriveStore& store, std::string_view table_id,
                                             std::string_view node_id) {
  std::lock_guard lock(store.mutex);
  return sql::run(store.db.bound(kDeleteNode, table_id, node_id));
}

StoreResult<std::vector<DriveNode>> drive_store_delete_subtree(DriveStore& store, std::string_view rel) {
  std::lock_guard lock(store.mutex);
  // The rows are listed before the delete under the same lock, so the answer is what the delete
  // then removes: for "Docs", the row itself and every row below it.
  auto removed = subtree(store, rel);
  if (!removed) return removed;
  if (auto deleted = sql::run(store.db.bound(kDeleteSubtree, rel, fmt::format("{}/", rel))); !deleted)
    return std::unexpected(std::move(deleted.error()));
  return removed;
}

StoreResult<void> drive_store_rename_subtree(DriveStore& store, std::string_view old_rel,
                                             std::string_view new_rel, std::string_view old_server_path,
                                             std::string_view new_server_path) {
  std::lock_guard lock(store.mutex);
  // Both statements run inside this transaction; an early return leaves the function before
  // commit() is reached.
  auto transaction = sql::Transaction::begin(store.db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // Freeing the new rel comes first, so the update does not move a row onto a rel that another row
  // holds.
  if (auto freed = sql::run(store.db.bound(kRenameGiveWay, new_rel, old_rel)); !freed)
    return std::unexpected(std::move(freed.error()));
  if (auto moved =
          sql::run(store.db.bound(kRenameSubtree, old_rel, new_rel, old_server_path, new_server_path));
      !moved)
    return std::unexpected(std::move(moved.error()));
  return transaction->commit();
}

StoreResult<void> drive_store_set_node_state(DriveStore& store, std::string_view table_id,
                                             std::string_view node_id, NodeState state) {
  std::lock_guard lock(store.mutex);
  return sql::execute(store.db.bound(kSetState, table_id, node_id, node_state_text(state)));
}

StoreResult<std::vector<std::string>> drive_store_node_ids(DriveStore& store, std::string_view table_id) {
  std::lock_guard lock(store.mutex);
  return drive_store_collect(store.db.bound(kNodeIds, table_id),
                             [](const sql::Statement& row) { return row.read_text(0); });
}

StoreResult<std::vector<std::string>> drive_store_table_ids(DriveStore& store) {
  std::lock_guard lock(store.mutex);
  return drive_store_collect(store.db.bound(kTableIds),
                             [](const sql::Statement& row) { return row.read_text(0); });
}

StoreResult<std::unordered_set<std::string>> drive_store_folded_rels(DriveStore& store) {
  std::lock_guard lock(store.mutex);
  std::unordered_set<std::string> rels;
  // Sized at once: a drive's rows are many, and each growth of the set hashes them all again.
  if (auto count = store.db.bound(kNodeCount); count && count->step().value_or(false))
    rels.reserve(static_cast<std::size_t>(count->read_i64(0).value_or(0)));
  // A failed count only leaves the set unreserved; errors from this query are passed on.
  auto stmt = store.db.bound(kRels);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    auto rel = stmt->read_text(0);
    if (!rel) return std::unexpected(std::move(rel.error()));
    rels.insert(base::ascii_lower(*rel));
  }
  return rels;
}

StoreResult<void> drive_store_note_trash_content(DriveStore& store, const DriveNode& folder,
                                                 const std::vector<DriveNode>& rows) {
  std::lock_guard lock(store.mutex);
  auto transaction = sql::Transaction::begin(store.db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // The folder itself is noted too: an empty folder's trash still knows it was seen.
  if (auto noted = sql::run(store.db.bound(kNoteTrashContent, folder.table_id, folder.node_id, folder.node_id,
                                           std::optional<int64_t>(), std::optional<std::string>(),
                                           std::optional<int64_t>(), std::optional<int64_t>()));
      !noted)
    return std::unexpected(std::move(noted.error()));
  // Rows of another drive are skipped, so only the folder's own drive is noted.
  for (const DriveNode& row : rows) {
    if (row.table_id != folder.table_id) continue;
    // A file known by neither version nor bytes is known by the size and time its placeholder showed.
    std::optional<int64_t> size;
    std::optional<int64_t> mtime_ms;
    // Folders, and files with a version or digest, get null size and time: a file whose sha256 is
    // known is noted by its digest alone.
    if (!row.is_dir && !row.version && !row.sha256) {
      size = row.size;
      mtime_ms = row.mtime_ms;
    }
    if (auto noted = sql::run(store.db.bound(kNoteTrashContent, folder.table_id, folder.node_id, row.node_id,
                                             row.version, row.sha256, size, mtime_ms));
        !noted)
      return std::unexpected(std::move(noted.error()));
  }
  // The folder's note and every row's are committed together.
  return transaction->commit();
}

StoreResult<std::map<std::string, TrashContent>> drive_store_trash_content(DriveStore& store,
                                                                           std::string_view table_id,
                                                                           std::string_view folder_id) {
  std::lock_guard lock(store.mutex);
  auto rows = drive_store_collect(store.db.bound(kTrashContent, table_id, folder_id),
                                  [](const sql::Statement& row) -> StoreResult<TrashContent> {
                                    TrashContent item;
                                    sql::RowReader read(row);
                                    read(0, item.node_id)(1, item.version)(2, item.sha256)(3, item.size)(
                                        4, item.mtime_ms);
                                    if (read.failure()) return std::unexpected(*read.failure());
                                    return item;
                                  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::map<std::string, TrashContent> out;
  // emplace keeps the first row for a node id should the query return two.
  for (TrashContent& item : *rows) out.emplace(item.node_id, std::move(item));
  return out;
}

StoreResult<void> drive_store_forget_trash_content(DriveStore& store, std::string_view table_id,
                                                   std::string_view folder_id) {
  std::lock_guard lock(store.mutex);
  return sql::execute(store.db.bound(kForgetTrashContent, table_id, folder_id));
}

StoreResult<void> drive_store_note_sent(DriveStore& store, std::string_view table_id,
                                        std::string_view server_path, std::string_view sha256) {
  std::lock_guard lock(store.mutex);
  return sql::execute(store.db.bound(kNoteSent, table_id, server_path, sha256));
}

StoreResult<bool> drive_store_sent_from_here(DriveStore& store, std::string_view table_id,
                                             std::string_view server_path, std::string_view sha256) {
  std::lock_guard lock(store.mutex);
  return any_row(store.db.bound(kSentFromHere, table_id, server_path, sha256));
}

StoreResult<bool> drive_store_sent_bytes(DriveStore& store, std::string_view table_id,
                                         std::string_view sha256) {
  std::lock_guard lock(store.mutex);
  // Matches the bytes at any path of the drive, not at one path; LIMIT 1 stops at the first match.
  return any_row(store.db.bound(kSentBytes, table_id, sha256));
}

StoreResult<bool> drive_store_any_sent(DriveStore& store) {
  std::lock_guard lock(store.mutex);
  // Looks across every drive; LIMIT 1 makes this a single row's look however many uploads are
  // noted.
  return any_row(store.db.bound(kAnySent));
}

StoreResult<void> drive_store_forget_sent(DriveStore& store, std::string_view table_id,
                                          std::string_view server_path) {
  std::lock_guard lock(store.mutex);
  // Removes every digest noted at the path, not just one upload.
  return sql::execute(store.db.bound(kForgetSent, table_id, server_path));
}

StoreResult<void> drive_store_note_name_taken(DriveStore& store, std::string_view table_id,
                                              std::string_view server_path) {
  std::lock_guard lock(store.mutex);
  return sql::execute(store.db.bound(kNoteNameTaken, table_id, server_path));
}

StoreResult<bool> drive_store_name_taken_after_sent(DriveStore& store, std::string_view table_id,
                                                    std::string_view server_path) {
  std::lock_guard lock(store.mutex);
  return any_row(store.db.bound(kNameTakenAfterSent, table_id, server_path));
}

StoreResult<void> drive_store_forget_names_taken(DriveStore& store, std::string_view table_id) {
  std::lock_guard lock(store.mutex);
  // Clears the flag on every path of the drive but keeps the uploads themselves noted.
  return sql::execute(store.db.bound(kForgetNamesTaken, table_id));
}

}  // namespace quorvel::drive
