#pragma once

// A thin RAII wrapper over the SQLite C library for the Drive store. A Connection owns one database
// handle with a busy time-out of 5000 ms. Statements are named once as `Sql` constants and prepared on first
// use, then kept by the connection; `statement()` hands out the prepared statement, which is reset and
// unbound again when the handle goes out of scope. Parameters bind by position (from 1); reads are typed and
// fail when the column holds another type (NULL only where an optional is read).
//
// Not thread-safe: whoever holds a Connection serializes its use (the Drive store's mutex).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel::drive::sql {

struct Error {
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// A statement's name and text; the text's address identifies it in the connection's cache.
struct Sql {
  std::string_view name;
  const char* text;
};

class Statement {
 public:
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;

  Result<void> bind(int index, int64_t value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, bool value) { return bind(index, int64_t{value ? 1 : 0}); }
  Result<void> bind(int index, const std::optional<int64_t>& value);
  Result<void> bind(int index, const std::optional<std::string>& value);
  Result<void> bind_null(int index);
  // Binds each value in turn from position 1.
  template <class... Ts>
  Result<void> bind_all(const Ts&... values) {
    int index = 0;
    Result<void> result;
    ((result = result ? bind(++index, values) : result), ...);
    return result;
  }

  // true with a row to read, false when the statement is done.
  Result<bool> step();
  // Steps to the end; the number of rows the last INSERT, UPDATE or DELETE changed.
  Result<int64_t> run();

  bool is_null(int column) const;
  Result<int64_t> read_i64(int column) const;
  Result<std::string> read_text(int column) const;
  Result<std::optional<int64_t>> read_optional_i64(int column) const;
  Result<std::optional<std::string>> read_optional_text(int column) const;
  // The column as text whatever it holds (for messages about a row that cannot be read).
  std::string text_lossy(int column) const;

 private:
  Error error(std::string_view what) const;
  sqlite3_stmt* stmt_;
  sqlite3* db_;
};

// Reads a row's columns into variables in turn; the first read that fails is kept and the later ones do
// nothing, so a row is read in one run and checked once.
class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}
  RowReader& operator()(int column, std::string& out) { return take(row_.read_text(column), out); }
  RowReader& operator()(int column, int64_t& out) { return take(row_.read_i64(column), out); }
  RowReader& operator()(int column, std::optional<std::string>& out) {
    return take(row_.read_optional_text(column), out);
  }
  RowReader& operator()(int column, std::optional<int64_t>& out) {
    return take(row_.read_optional_i64(column), out);
  }
  const std::optional<Error>& failure() const { return failure_; }

 private:
  template <class T>
  RowReader& take(Result<T> value, T& out) {
    if (failure_) return *this;
    if (value)
      out = std::move(*value);
    else
      failure_ = std::move(value.error());
    return *this;
  }
  const Statement& row_;
  std::optional<Error> failure_;
};

class Connection {
 public:
  // Opens (creating when missing) the database file.
  static Result<Connection> open(const std::filesystem::path& file);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs statements separated by ";" one after the other; nothing to read.
  Result<void> exec(const char* batch);
  // The prepared statement of `sql`, ready to bind.
  Result<Statement> statement(const Sql& sql);
  // The prepared statement of `sql` with `values` bound from position 1.
  template <class... Ts>
  Result<Statement> bound(const Sql& sql, const Ts&... values) {
    auto stmt = statement(sql);
    if (!stmt) return stmt;
    if (auto done = stmt->bind_all(values...); !done) return std::unexpected(std::move(done.error()));
    return stmt;
  }
  bool autocommit() const;

 private:
  struct Cache;
  explicit Connection(sqlite3* db);
  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;
};

// Runs a prepared statement to its end: the rows it changed, or the failure of preparing or running it.
Result<int64_t> run(Result<Statement> stmt);
// The same, for a statement whose count does not matter.
Result<void> execute(Result<Statement> stmt);

// A transaction begun with "BEGIN DEFERRED"; rolled back when it ends uncommitted while the connection is in
// a transaction (a failed rollback is ignored). Begun inside another transaction it is a savepoint of it:
// committing releases the savepoint into the enclosing transaction, and ending uncommitted undoes only its
// own statements.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& db);
  ~Transaction();
  Transaction(Transaction&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), nested_(other.nested_) {}
  Transaction& operator=(Transaction&&) = delete;
  Result<void> commit();

 private:
  Transaction(Connection& db, bool nested) : db_(&db), nested_(nested) {}
  Connection* db_;
  bool nested_;
};

}  // namespace quorvel::drive::sql
