/*
 * Keeps the Drive engine's state in one SQLite file. Opening the file sets a durable write-ahead
 * journal. drive_store_migrate then rebuilds the node and cursor tables of an older or newer
 * layout, creates any missing tables, adds the columns older files lack and stamps user_version.
 * Rebuilt records stay stamped as the first layout until drive_store_mark_relisted, so a start
 * before the relist ends resets again. Each accessor locks the store's mutex for its own
 * statements, and DriveStoreBatch keeps one transaction open across operations.
 */
#include "src/drive/engine/store.hpp"

#include <fmt/format.h>

#include "base/log.hpp"

namespace quorvel::drive {
namespace {

// A file SQLite has just created reads 0 here.
constexpr sql::Sql kUserVersion{"user version", "PRAGMA user_version"};
// A new file has no node table, which keeps migration from treating it as an old layout.
constexpr sql::Sql kHasNodeTable{
    "node table exists", "SELECT count(*) > 0 FROM sqlite_master WHERE type = 'table' AND name = 'node'"};
constexpr sql::Sql kGetCursor{"get cursor", "SELECT cursor FROM cursor WHERE table_id = ?1"};
// This is an upsert: a second cursor for the same table_id replaces the first, and ?2 serves both
// the insert and the update.
constexpr sql::Sql kSetCursor{
    "set cursor",
    "INSERT INTO cursor (table_id, cursor) VALUES (?1, ?2) ON CONFLICT(table_id) DO UPDATE SET cursor = ?2"};

constexpr sql::Sql kRootFolders{"root folders", "SELECT root_key, display_name, name FROM root_folder"};
constexpr sql::Sql kForgetRootFolders{"forget root folders", "DELETE FROM root_folder"};
constexpr sql::Sql kKeepRootFolder{
    "keep root folder", "INSERT INTO root_folder (root_key, display_name, name) VALUES (?1, ?2, ?3)"};
constexpr const char* kDurableJournal = "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;";

// The job, root_folder, trash_content and sent_upload tables are left alone, so queued work and
// chosen folders survive a rebuild.
constexpr const char* kDropRecords =
    "DROP INDEX IF EXISTS node_rel; DROP TABLE IF EXISTS node; DROP TABLE IF EXISTS cursor;";

// Each statement uses IF NOT EXISTS, so on an existing file it only adds missing tables and leaves
// old tables' columns unchanged. node_rel compares rel ignoring ASCII letter case, so two rows
// whose paths differ only in case cannot both exist.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS node (table_id TEXT NOT NULL, node_id TEXT NOT NULL, root_key TEXT NOT NULL, "
    "rel TEXT NOT NULL, server_path TEXT NOT NULL, is_dir INTEGER NOT NULL, version INTEGER, sha256 TEXT, "
    "size INTEGER NOT NULL DEFAULT 0, mtime_ms INTEGER NOT NULL DEFAULT 0, state TEXT NOT NULL, "
    "PRIMARY KEY (table_id, node_id));"
    "CREATE UNIQUE INDEX IF NOT EXISTS node_rel ON node(rel COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS cursor (table_id TEXT PRIMARY KEY, cursor TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS job (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, rel TEXT NOT "
    "NULL, "
    "node_id TEXT, table_id TEXT, expected_version INTEGER, target TEXT, attempts INTEGER NOT NULL DEFAULT "
    "0, "
    "next_at_ms INTEGER NOT NULL DEFAULT 0, last_error TEXT, source_sha256 TEXT);"
    "CREATE TABLE IF NOT EXISTS root_folder (root_key TEXT PRIMARY KEY, display_name TEXT NOT NULL, name "
    "TEXT "
    "NOT NULL);"
    "CREATE TABLE IF NOT EXISTS trash_content (table_id TEXT NOT NULL, folder_id TEXT NOT NULL, node_id TEXT "
    "NOT NULL, version INTEGER, sha256 TEXT, size INTEGER, mtime_ms INTEGER, "
    "PRIMARY KEY (table_id, folder_id, node_id));"
    "CREATE TABLE IF NOT EXISTS sent_upload (table_id TEXT NOT NULL, server_path TEXT NOT NULL, sha256 TEXT "
    "NOT NULL, name_taken INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (table_id, server_path, sha256));";
// A store made before the trash noted the size and time a placeholder showed lacks those columns.
constexpr sql::Sql kTrashContentHasSize{
    "trash content has size",
    "SELECT count(*) > 0 FROM pragma_table_info('trash_content') WHERE name = 'size'"};
// The added columns stay NULL on the rows already present.
constexpr const char* kTrashContentAddSize =
    "ALTER TABLE trash_content ADD COLUMN size INTEGER; ALTER TABLE trash_content ADD COLUMN mtime_ms "
    "INTEGER;";

// Nor does a store made before a replace noted the bytes its source held.
constexpr sql::Sql kJobHasSourceSha{
    "job has source sha256", "SELECT count(*) > 0 FROM pragma_table_info('job') WHERE name = 'source_sha256'"};
constexpr const char* kJobAddSourceSha = "ALTER TABLE job ADD COLUMN source_sha256 TEXT;";

// Nor does a store made before a sent upload's note kept that a later try found the name taken.
constexpr sql::Sql kSentHasNameTaken{
    "sent upload has name taken",
    "SELECT count(*) > 0 FROM pragma_table_info('sent_upload') WHERE name = 'name_taken'"};
// SQLite adds a NOT NULL column only with a non-null default, so existing rows read 0.
constexpr const char* kSentAddNameTaken =
    "ALTER TABLE sent_upload ADD COLUMN name_taken INTEGER NOT NULL DEFAULT 0;";

// Reads column 0 of the first row as an integer and casts it, so a count(*) > 0 test becomes a
// bool. A query that returns no row is an error naming the query.
template <class T>
StoreResult<T> single_value(sql::Connection& db, const sql::Sql& query) {
  auto stmt = db.statement(query);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(StoreError{fmt::format("{} gave no row", query.name)});
  auto value = stmt->read_i64(0);
  if (!value) return std::unexpected(std::move(value.error()));
  return static_cast<T>(*value);
}

}  // namespace

StoreResult<bool> drive_store_migrate(sql::Connection& db) {
  auto version = single_value<int64_t>(db, kUserVersion);
  if (!version) return std::unexpected(std::move(version.error()));
  auto has_node = single_value<bool>(db, kHasNodeTable);
  if (!has_node) return std::unexpected(std::move(has_node.error()));

  // A newer program's tables are not this program's to relabel: they are rebuilt like an old layout's, and
  // the relist that follows brings the records back.
  const bool newer = *version > kStoreSchemaVersion;
  // Some cases: a fresh file (version 0, no node table) is kept. A file at version 0 or 1 with a
  // node table is reset. Version 3 is newer and is reset. Version 2 is kept.
  const bool reset = (*version <= 1 && *has_node) || newer;
  if (newer) {
    log::info(kEngineLogTarget,
              "drive: the state store comes from a newer version ({}); rebuilding its records", *version);
  }
  if (reset) {
    if (auto dropped = db.exec(kDropRecords); !dropped) return std::unexpected(std::move(dropped.error()));
  }
  if (auto made = db.exec(kSchema); !made) return std::unexpected(std::move(made.error()));
  // These checks run after kSchema: a table it just created already has the column, while a table
  // kept from an older file may not.
  auto has_size = single_value<bool>(db, kTrashContentHasSize);
  if (!has_size) return std::unexpected(std::move(has_size.error()));
  if (!*has_size) {
    if (auto added = db.exec(kTrashContentAddSize); !added) return std::unexpected(std::move(added.error()));
  }
  auto has_source_sha = single_value<bool>(db, kJobHasSourceSha);
  if (!has_source_sha) return std::unexpected(std::move(has_source_sha.error()));
  if (!*has_source_sha) {
    if (auto added = db.exec(kJobAddSourceSha); !added) return std::unexpected(std::move(added.error()));
  }
  auto has_name_taken = single_value<bool>(db, kSentHasNameTaken);
  if (!has_name_taken) return std::unexpected(std::move(has_name_taken.error()));
  if (!*has_name_taken) {
    if (auto added = db.exec(kSentAddNameTaken); !added) return std::unexpected(std::move(added.error()));
  }
  // Rebuilt records are whole only once the relist has run to its end: until then the file keeps counting
  // as the first layout, so a start that comes before (the program closed, the engine restarted) rebuilds
  // and relists again instead of taking the half-filled records for the drives' state.
  const std::string set_version = fmt::format("PRAGMA user_version = {}", reset ? 1 : kStoreSchemaVersion);
  // After a reset the stamp is 1; otherwise it is kStoreSchemaVersion, so a fresh file goes
  // straight from 0 to 2.
  if (auto set = db.exec(set_version.c_str()); !set) return std::unexpected(std::move(set.error()));
  return reset;
}

StoreResult<void> drive_store_mark_relisted(DriveStore& store) {
  std::lock_guard lock(store.mutex);
  // Only the stamp changes; the rows the relist wrote are kept as they are.
  const std::string set_version = fmt::format("PRAGMA user_version = {}", kStoreSchemaVersion);
  return store.db.exec(set_version.c_str());
}

std::expected<OpenedStore, std::string> drive_store_open(const std::filesystem::path& file) {
  auto db = sql::Connection::open(file);
  if (!db) return std::unexpected(fmt::format("state store: {}", db.error().text));
  // The job rows and the cursors exist nowhere else, so every commit stays durable (synchronous FULL); a
  // write-ahead log makes that one sync of the log per commit instead of the rollback journal's syncs of the
  // journal, the file and the folder. A file system that cannot keep the log keeps the journal it had.
  if (auto logged = db->exec(kDurableJournal); !logged)
    return std::unexpected(fmt::format("state store: {}", logged.error().text));
  // The migration runs on the bare connection before it is wrapped in a DriveStore, so no mutex is
  // involved yet.
  auto reset = drive_store_migrate(*db);
  if (!reset) return std::unexpected(fmt::format("state store: {}", reset.error().text));
  return OpenedStore{std::make_unique<DriveStore>(std::move(*db)), *reset};
}

StoreResult<DriveStoreBatch> DriveStoreBatch::begin(DriveStore& store) {
  std::lock_guard lock(store.mutex);
  // The mutex is held only while the transaction starts. The transaction stays open afterwards, so
  // later operations on the connection join it.
  auto transaction = sql::Transaction::begin(store.db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  return DriveStoreBatch(store, std::move(*transaction));
}

DriveStoreBatch::DriveStoreBatch(DriveStoreBatch&& other) noexcept
    : store_(other.store_), transaction_(std::move(other.transaction_)) {
  // A moved-from optional stays engaged, holding a Transaction with a null db_. Resetting it lets
  // the source's destructor return without locking.
  other.transaction_.reset();
}

DriveStoreBatch::~DriveStoreBatch() {
  if (!transaction_) return;
  std::lock_guard lock(store_->mutex);
  // Destroying the uncommitted Transaction rolls back the batch, under the mutex so it cannot
  // interleave with another thread's statements.
  transaction_.reset();
}

StoreResult<void> DriveStoreBatch::commit() {
  // A batch that was already committed or moved from reports success.
  if (!transaction_) return {};
  std::lock_guard lock(store_->mutex);
  auto done = transaction_->commit();
  // The reset happens whether or not the commit worked; after a failure the Transaction still
  // holds the connection, and its destructor rolls back.
  transaction_.reset();
  return done;
}

DriveError drive_store_error(const StoreError& error) {
  return DriveError::drive(
      "local_io", fmt::format("Quorvel Drive's local records couldn't be updated ({}).", error.text));
}

StoreResult<std::optional<std::string>> drive_store_get_cursor(DriveStore& store, std::string_view table_id) {
  std::lock_guard lock(store.mutex);
  auto stmt = store.db.bound(kGetCursor, table_id);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // No row means no cursor has been stored for that drive yet.
  if (!*row) return std::optional<std::string>();
  // The text is copied into the result before the statement handle resets on return.
  return stmt->read_optional_text(0);
}

StoreResult<void> drive_store_set_cursor(DriveStore& store, std::string_view table_id,
                                         std::string_view cursor) {
  std::lock_guard lock(store.mutex);
  return sql::execute(store.db.bound(kSetCursor, table_id, cursor));
}

StoreResult<std::vector<KeptRootFolder>> drive_store_root_folders(DriveStore& store) {
  std::lock_guard lock(store.mutex);
  return drive_store_collect(
      store.db.bound(kRootFolders), [](const sql::Statement& row) -> StoreResult<KeptRootFolder> {
        KeptRootFolder folder;
        // Every column is read as text, so a NULL in any of the three fails the whole listing.
        for (auto [column, field] : {std::pair{0, &folder.root_key}, std::pair{1, &folder.display_name},
                                     std::pair{2, &folder.name}}) {
          auto text = row.read_text(column);
          if (!text) return std::unexpected(std::move(text.error()));
          *field = std::move(*text);
        }
        return folder;
      });
}

StoreResult<void> drive_store_set_root_folders(DriveStore& store,
                                               const std::vector<KeptRootFolder>& folders) {
  std::lock_guard lock(store.mutex);
  // Inside an open batch this is a savepoint, so a failure undoes only this replacement.
  auto transaction = sql::Transaction::begin(store.db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // An early return drops the transaction, which rolls back the delete and any inserts, so the
  // previous folders remain.
  if (auto forgot = sql::execute(store.db.bound(kForgetRootFolders)); !forgot) return forgot;
  // A root_key that appears twice in folders breaks the primary key and fails the whole
  // replacement.
  for (const KeptRootFolder& folder : folders)
    if (auto kept =
            sql::execute(store.db.bound(kKeepRootFolder, folder.root_key, folder.display_name, folder.name));
        !kept)
      return kept;
  return transaction->commit();
}

}  // namespace quorvel::drive
