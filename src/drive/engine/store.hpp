#pragma once

// The Drive state store: one SQLite file per company beside the Drive folder, holding what the engine last
// knew of every synced item (table node, node_store.hpp), how far each drive's change feed was read (table
// cursor, here) and the local changes still owed to the service (table job, job_store.hpp).
//
// Every operation takes the store's mutex for its own statements and releases it before returning; none
// holds it across a wait. The mutex is a plain one: a thread that failed while holding it leaves the
// connection as it was, and the next operation goes on with it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "src/drive/engine/error.hpp"
#include "src/drive/engine/sqlite.hpp"

namespace quorvel::drive {

using StoreError = sql::Error;

template <class T>
using StoreResult = std::expected<T, StoreError>;

inline constexpr int64_t kStoreSchemaVersion = 2;

struct DriveStore {
  explicit DriveStore(sql::Connection connection) : db(std::move(connection)) {}
  std::mutex mutex;
  sql::Connection db;
};

struct OpenedStore {
  std::unique_ptr<DriveStore> store;
  // The node and cursor tables were rebuilt (an older or a newer layout): the drives must be relisted.
  bool records_reset = false;
};

// Opens (creating when missing) the store file and brings its schema to the current version. Tables of an
// older layout, or of a newer program's, are dropped and rebuilt except the job queue, and records_reset is
// raised. Fails with "state store: {}".
std::expected<OpenedStore, std::string> drive_store_open(const std::filesystem::path& file);
// The migration alone, on an open connection: answers whether the records were reset. Rebuilt records
// keep the file at the first layout's version until drive_store_mark_relisted.
// Every row of a bound statement, mapped; the first row that does not map fails the query.
template <class F>
auto drive_store_collect(sql::Result<sql::Statement> stmt, F map)
    -> StoreResult<std::vector<typename std::invoke_result_t<F&, const sql::Statement&>::value_type>> {
  using T = typename std::invoke_result_t<F&, const sql::Statement&>::value_type;
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<T> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return out;
    auto value = map(*stmt);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back(std::move(*value));
  }
}

StoreResult<bool> drive_store_migrate(sql::Connection& db);
// The relist after a reset ran to its end: the next opening keeps the records.
StoreResult<void> drive_store_mark_relisted(DriveStore& store);

// Holds one transaction across many store operations, so that their writes cost one commit instead of one
// each. The operations inside still take the mutex per statement group and keep their own all-or-nothing (a
// failed statement undoes itself; a multi-statement operation is a savepoint). Whatever else runs on the
// connection meanwhile joins the transaction. Ending without commit() rolls it all back. Never held across
// a wait.
class DriveStoreBatch {
 public:
  static StoreResult<DriveStoreBatch> begin(DriveStore& store);
  DriveStoreBatch(DriveStoreBatch&& other) noexcept;
  DriveStoreBatch& operator=(DriveStoreBatch&&) = delete;
  ~DriveStoreBatch();
  // A failed commit leaves nothing of the batch written.
  StoreResult<void> commit();

 private:
  DriveStoreBatch(DriveStore& store, sql::Transaction transaction)
      : store_(&store), transaction_(std::move(transaction)) {}
  DriveStore* store_;
  std::optional<sql::Transaction> transaction_;
};

// `Drive` "local_io" "Quorvel Drive's local records couldn't be updated ({})." for the engine's own steps.
DriveError drive_store_error(const StoreError& error);

StoreResult<std::optional<std::string>> drive_store_get_cursor(DriveStore& store, std::string_view table_id);
StoreResult<void> drive_store_set_cursor(DriveStore& store, std::string_view table_id,
                                         std::string_view cursor);

// The local folder each drive root was given, with the display name it was given for (table root_folder).
struct KeptRootFolder {
  std::string root_key;
  std::string display_name;
  std::string name;
  friend bool operator==(const KeptRootFolder&, const KeptRootFolder&) = default;
};
StoreResult<std::vector<KeptRootFolder>> drive_store_root_folders(DriveStore& store);
// Replaces what is remembered with `folders`, all or nothing.
StoreResult<void> drive_store_set_root_folders(DriveStore& store, const std::vector<KeptRootFolder>& folders);

}  // namespace quorvel::drive
