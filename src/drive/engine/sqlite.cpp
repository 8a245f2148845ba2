/*
 * Wraps the SQLite C library in handles that return Error values instead of result codes. A
 * Connection owns the database handle and a cache of prepared statements keyed by each Sql text's
 * address. statement() prepares a text once and then lends that same sqlite3_stmt to a Statement,
 * which resets it and clears its bindings when it is destroyed. Transaction starts a plain
 * transaction or, when one is already open, a savepoint, and rolls it back if it ends uncommitted.
 */
#include "src/drive/engine/sqlite.hpp"

#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

namespace quorvel::drive::sql {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// sqlite3_open_v2 leaves the handle null only when it could not allocate one, so a null db has no
// message to fetch.
Error db_error(sqlite3* db, std::string_view what) {
  return Error{fmt::format("{}: {}", what, db ? sqlite3_errmsg(db) : "out of memory")};
}

// Names a column's storage class for read errors; SQLITE_NULL and any other code fall to "NULL".
std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "an integer";
    case SQLITE_FLOAT:
      return "a real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "a blob";
    default:
      return "NULL";
  }
}

}  // namespace

struct Connection::Cache {
  // Keyed by pointer, not by contents: two Sql constants with equal text at different addresses
  // get separate prepared statements.
  std::unordered_map<const char*, sqlite3_stmt*> prepared;
};

// The statement is not finalized here because the connection's cache still owns it; the reset
// leaves it ready for the next statement() call.
Statement::~Statement() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// Nulling the source's pointer stops the source's destructor from resetting the statement this
// handle now uses.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_) {}

Error Statement::error(std::string_view what) const {
  return db_error(db_, what);
}

Result<void> Statement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(error("bind"));
  return {};
}

Result<void> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the view need not outlive the call.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK)
    return std::unexpected(error("bind"));
  return {};
}

Result<void> Statement::bind(int index, const std::optional<int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result<void> Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Result<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(error("bind"));
  return {};
}

Result<bool> Statement::step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return std::unexpected(error("step"));
  }
}

// Returned rows are stepped past and dropped; sqlite3_changes64 counts the connection's most
// recent INSERT, UPDATE or DELETE.
Result<int64_t> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
  }
  return sqlite3_changes64(db_);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Result<int64_t> Statement::read_i64(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  // No conversion is allowed: a real in column 2 fails with "column 2 holds a real, not an
  // integer".
  if (type != SQLITE_INTEGER)
    return std::unexpected(Error{fmt::format("column {} holds {}, not an integer", column, type_name(type))});
  return sqlite3_column_int64(stmt_, column);
}

Result<std::string> Statement::read_text(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT)
    return std::unexpected(Error{fmt::format("column {} holds {}, not text", column, type_name(type))});
  return text_lossy(column);
}

Result<std::optional<int64_t>> Statement::read_optional_i64(int column) const {
  // NULL is the only other type accepted; text still fails through read_i64.
  if (is_null(column)) return std::optional<int64_t>();
  auto value = read_i64(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<int64_t>(*value);
}

Result<std::optional<std::string>> Statement::read_optional_text(int column) const {
  if (is_null(column)) return std::optional<std::string>();
  auto value = read_text(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>(std::move(*value));
}

std::string Statement::text_lossy(int column) const {
  // sqlite3_column_text converts any stored type to text, and the byte count is read afterwards so
  // it measures the converted text.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(stmt_, column));
}

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}

Result<Connection> Connection::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    Error error = db_error(db, "open");
    // A failed open can still return a handle that carries the message, so the message is copied
    // first and the handle closed after.
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return Connection(db);
}

Connection::~Connection() {
  if (!db_) return;
  // sqlite3_close refuses to close a handle whose statements are still unfinalized, so the cached
  // ones go first.
  for (auto& [text, stmt] : cache_->prepared) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The local takes the old handle and cache, and its destructor closes them at the end of the
    // block.
    Connection gone(std::move(*this));
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Result<void> Connection::exec(const char* batch) {
  char* message = nullptr;
  if (sqlite3_exec(db_, batch, nullptr, nullptr, &message) != SQLITE_OK) {
    // SQLite allocates the message, so it is copied into the Error before sqlite3_free releases
    // it.
    Error error{message ? message : sqlite3_errmsg(db_)};
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

Result<Statement> Connection::statement(const Sql& sql) {
  // operator[] inserts a null slot for a new text, and prepare writes the statement straight into
  // it.
  auto& slot = cache_->prepared[sql.text];
  if (!slot) {
    if (sqlite3_prepare_v3(db_, sql.text, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
      slot = nullptr;
      // Removing the failed entry means the next call prepares the text again.
      cache_->prepared.erase(sql.text);
      return std::unexpected(db_error(db_, fmt::format("prepare {}", sql.name)));
    }
  }
  return Statement(slot, db_);
}

bool Connection::autocommit() const {
  return sqlite3_get_autocommit(db_) != 0;
}

Result<int64_t> run(Result<Statement> stmt) {
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return stmt->run();
}

Result<void> execute(Result<Statement> stmt) {
  auto changed = run(std::move(stmt));
  if (!changed) return std::unexpected(std::move(changed.error()));
  return {};
}

Result<Transaction> Transaction::begin(Connection& db) {
  // With a transaction already open, this becomes a savepoint. All savepoints share the name
  // nested, and ROLLBACK TO and RELEASE act on the newest one.
  const bool nested = !db.autocommit();
  if (auto begun = db.exec(nested ? "SAVEPOINT nested" : "BEGIN DEFERRED"); !begun)
    return std::unexpected(std::move(begun.error()));
  return Transaction(db, nested);
}

Transaction::~Transaction() {
  // After an error that ended the enclosing transaction too, there is nothing left to undo.
  if (db_ && !db_->autocommit()) (void)db_->exec(nested_ ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
}

Result<void> Transaction::commit() {
  auto done = db_->exec(nested_ ? "RELEASE nested" : "COMMIT");
  // After a failed commit db_ stays set, so the destructor still rolls back.
  if (done) db_ = nullptr;
  return done;
}

}  // namespace quorvel::drive::sql
