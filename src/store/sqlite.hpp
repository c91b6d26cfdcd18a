// A thin RAII layer over SQLite's C API: connections, prepared statements with numbered
// parameters, and transactions that roll back unless committed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tavrin::sqlite {

using Result = std::expected<void, std::string>;

// The log size past which closing a connection resets the log: where SQLite's own automatic
// checkpoint would run.
inline constexpr std::uintmax_t WAL_RESET_BYTES = 4 * 1024 * 1024;

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, bool cached) : stmt_(stmt), cached_(cached) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as ?1, ?2, ...
  Statement& bind(int index, std::nullopt_t);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, uint64_t value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }

  // Steps once: true when a row is ready, false when done.
  std::expected<bool, std::string> step();
  // Steps to completion, ignoring rows.
  Result run();
  void reset();

  bool is_null(int column) const;
  int64_t int64(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  // The column's text without a copy; valid until the next step or reset.
  std::string_view text_view(int column) const;
  std::optional<std::string> opt_text(int column) const;
  std::optional<int64_t> opt_int64(int column) const;
  std::optional<double> opt_real(int column) const;
  int column_count() const;

 private:
  sqlite3* db() const;
  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;
  int error_ = 0;
};

class ConnectionShelf;

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens read-write, creating the file when missing, with URI names and without SQLite's
  // per-connection mutex (a connection is used by one thread for one operation). Statements
  // wait up to five seconds for another connection's lock before failing as busy.
  static std::expected<Connection, std::string> open(const std::string& path);

  Result exec(std::string_view sql);
  std::expected<Statement, std::string> prepare(std::string_view sql);
  // Like prepare, but keeps up to 16 statements for reuse within this connection.
  std::expected<Statement, std::string> prepare_cached(std::string_view sql);
  int64_t last_insert_rowid() const;
  int changes() const;
  std::string error_message() const;
  sqlite3* handle() const { return db_; }

  // Once this is set, the connection is handed to `shelf` when it goes, its transaction rolled
  // back, instead of being closed (closed after all if the shelf was closed meanwhile).
  void shelve_on_close(std::shared_ptr<ConnectionShelf> shelf) { shelf_ = std::move(shelf); }

 private:
  friend class ConnectionShelf;
  struct CachedStatement {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  sqlite3* db_ = nullptr;
  std::vector<CachedStatement> cache_;
  std::shared_ptr<ConnectionShelf> shelf_;
};

// Idle connections kept for reuse: opening one parses the library's schema again and maps the
// log's index anew, and closing it unmaps it, each under a lock SQLite holds for the whole process.
class ConnectionShelf {
 public:
  ConnectionShelf() = default;
  ConnectionShelf(const ConnectionShelf&) = delete;
  ConnectionShelf& operator=(const ConnectionShelf&) = delete;
  ~ConnectionShelf() { close(); }

  // An idle connection, with no transaction open; none when none is kept.
  std::optional<Connection> take();
  // Closes the idle connections; those handed back from now on are closed too.
  void close();

 private:
  friend class Connection;
  // Keeps `connection` unless the shelf was closed; false then (the caller closes it).
  bool keep(Connection& connection);

  std::mutex lock_;
  bool closed_ = false;
  std::vector<Connection> idle_;
};

// Rolls back on destruction unless commit() succeeded. Every transaction of the program reads
// and then writes, so each takes the write lock when it begins: SQLite refuses a later upgrade
// from reading to writing at once when another connection writes, while a lock asked for at
// the start waits out the busy time-out like any statement.
class Transaction {
 public:
  static std::expected<Transaction, std::string> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  Result commit();

 private:
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_ = nullptr;
};

// Before SQLite's first use: it counts every block it allocates or frees under one lock of the
// whole process unless told not to, and readers on several threads (each connection parses the
// schema into thousands of blocks) then spent most of their time waiting for each other there.
// Nothing here reads those counts. Opening a connection does it first; the program does it at
// start, before its window's libraries could use SQLite.
void leave_memory_uncounted();

// True for SQLite's text of a library busy with another connection's lock ("database is
// locked"): such a failure passes once the other connection is done.
bool is_busy_error(std::string_view error);

// While a thread of this process keeps a database's log (WalCheckpointer), closing a connection
// leaves the log to it instead of copying it back and truncating it there and then, and the
// commits of a connection opened meanwhile copy nothing back.
void set_log_kept(const std::filesystem::path& database, bool kept);

// The column names of a table, read with "PRAGMA table_info". `table` becomes part of the
// statement, as does `schema`: pass only names written in the program, never outside input.
std::expected<std::set<std::string>, std::string> table_column_names(Connection& connection, std::string_view table,
                                                                  std::string_view schema = "main");

}  // namespace tavrin::sqlite
