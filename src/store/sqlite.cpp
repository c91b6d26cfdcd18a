#include "store/sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>

namespace tavrin::sqlite {
namespace {
constexpr size_t STATEMENT_CACHE_SIZE = 16;
// Every operation opens its own connection, so the first open after a quiet moment rebuilds the
// log's index from the whole log, and forgets what was already copied back. A log that is never
// reset therefore makes every open and every commit slower. Closing resets it once it passes the
// size at which SQLite's own auto-checkpoint would run (WAL_RESET_BYTES).
// How long a statement waits for another connection's lock before failing as busy.
constexpr int BUSY_TIMEOUT_MS = 5000;

std::string database_key(const std::filesystem::path& path) {
  return std::filesystem::absolute(path).lexically_normal().string();
}

struct KeptLogs {
  std::mutex mutex;
  std::multiset<std::string> databases;
};

KeptLogs& kept_logs() {
  static KeptLogs logs;
  return logs;
}

bool log_is_kept(const std::string& database) {
  auto& logs = kept_logs();
  std::lock_guard lock(logs.mutex);
  return logs.databases.contains(database_key(database));
}

void reset_large_wal(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || *file == '\0') return;
  std::error_code error;
  auto size = std::filesystem::file_size(std::string(file) + "-wal", error);
  if (error || size <= WAL_RESET_BYTES) return;
  // A truncating checkpoint keeps every writer waiting while it copies and flushes to disk: on a
  // large library long enough for captured events to overflow their queue. Where the capture
  // writer's checkpointer keeps the log, it is left to that.
  if (log_is_kept(file)) return;
  // Only when nobody else is busy: waiting here would stall the closing caller behind another
  // connection's write. A later close tries again.
  sqlite3_busy_timeout(db, 0);
  sqlite3_exec(db, "PRAGMA main.wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
}
}  // namespace

void leave_memory_uncounted() {
  static const bool once = [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // refused only once SQLite is in use: still sound
    return true;
  }();
  (void)once;
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), cached_(other.cached_), error_(other.error_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    this->~Statement();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = other.cached_;
    error_ = other.error_;
  }
  return *this;
}

Statement::~Statement() {
  if (!stmt_) return;
  if (cached_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

sqlite3* Statement::db() const { return sqlite3_db_handle(stmt_); }

Statement& Statement::bind(int index, std::nullopt_t) {
  if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK && !error_) error_ = rc;
  return *this;
}
Statement& Statement::bind(int index, int64_t value) {
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK && !error_) error_ = rc;
  return *this;
}
Statement& Statement::bind(int index, double value) {
  if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK && !error_) error_ = rc;
  return *this;
}
Statement& Statement::bind(int index, std::string_view value) {
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && !error_) error_ = rc;
  return *this;
}

std::expected<bool, std::string> Statement::step() {
  if (error_) return std::unexpected(std::string(sqlite3_errstr(error_)));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string message = sqlite3_errmsg(db());
  sqlite3_reset(stmt_);
  return std::unexpected(message);
}

Result Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  error_ = 0;
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }
std::string Statement::text(int column) const {
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return data ? std::string(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}
std::string_view Statement::text_view(int column) const {
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return data ? std::string_view(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string_view();
}
std::optional<std::string> Statement::opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}
std::optional<int64_t> Statement::opt_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}
std::optional<double> Statement::opt_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return real(column);
}
int Statement::column_count() const { return sqlite3_column_count(stmt_); }

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)), shelf_(std::move(other.shelf_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    this->~Connection();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    shelf_ = std::move(other.shelf_);
  }
  return *this;
}

Connection::~Connection() {
  if (db_ && shelf_) {
    auto shelf = std::move(shelf_);
    if (shelf->keep(*this)) return;
  }
  for (auto& entry : cache_) sqlite3_finalize(entry.stmt);
  if (db_) {
    // A read snapshot still open would keep the log from being reset.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    reset_large_wal(db_);
    sqlite3_close_v2(db_);
  }
}

std::expected<Connection, std::string> Connection::open(const std::string& path) {
  leave_memory_uncounted();
  Connection connection;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &connection.db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = connection.db_ ? sqlite3_errmsg(connection.db_) : sqlite3_errstr(rc);
    return std::unexpected(message);
  }
  sqlite3_extended_result_codes(connection.db_, 0);
  // Before anything reads the schema: another connection may be writing or resetting the log,
  // and the first statement must wait for it rather than fail at once.
  sqlite3_busy_timeout(connection.db_, BUSY_TIMEOUT_MS);
  // Closing must not copy the whole log back every time (a flush to disk per operation);
  // the log is reset on close only once it has grown large (reset_large_wal).
  sqlite3_db_config(connection.db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Nor do its commits while a checkpointer keeps the log: SQLite's automatic checkpoint runs
  // inside the commit that finds the log past 1,000 pages (always, while capture writes), copying
  // back what capture wrote since the checkpointer's last round and waiting for the disk, on a
  // large library for up to half a second, under the storage lock the capture writer waits for.
  if (const char* file = sqlite3_db_filename(connection.db_, "main"); file && *file && log_is_kept(file))
    sqlite3_wal_autocheckpoint(connection.db_, 0);
  return connection;
}

Result Connection::exec(std::string_view sql) {
  std::string text(sql);
  char* error = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    return std::unexpected(message);
  }
  return {};
}

std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
  return Statement(stmt, false);
}

std::expected<Statement, std::string> Connection::prepare_cached(std::string_view sql) {
  auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const CachedStatement& e) { return e.sql == sql; });
  if (hit != cache_.end()) {
    // Most recently used statements live at the back.
    std::rotate(hit, hit + 1, cache_.end());
    return Statement(cache_.back().stmt, true);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
  if (cache_.size() == STATEMENT_CACHE_SIZE) {
    sqlite3_finalize(cache_.front().stmt);
    cache_.erase(cache_.begin());
  }
  cache_.push_back({std::string(sql), stmt});
  return Statement(stmt, true);
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }
std::string Connection::error_message() const { return sqlite3_errmsg(db_); }

std::optional<Connection> ConnectionShelf::take() {
  std::lock_guard lock(lock_);
  if (idle_.empty()) return std::nullopt;
  Connection connection = std::move(idle_.back());
  idle_.pop_back();
  return connection;
}

bool ConnectionShelf::keep(Connection& connection) {
  // Its snapshot ends here, as a closed connection's would: the next user reads a fresh one.
  if (!sqlite3_get_autocommit(connection.db_) &&
      sqlite3_exec(connection.db_, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK)
    return false;
  std::lock_guard lock(lock_);
  if (closed_) return false;
  try {
    idle_.push_back(std::move(connection));  // moves nothing when it fails
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void ConnectionShelf::close() {
  std::vector<Connection> closing;
  {
    std::lock_guard lock(lock_);
    closed_ = true;
    closing.swap(idle_);
  }
}

std::expected<Transaction, std::string> Transaction::begin(Connection& connection) {
  auto started = connection.exec("BEGIN IMMEDIATE");
  if (!started) return std::unexpected(started.error());
  return Transaction(&connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (connection_) (void)connection_->exec("ROLLBACK");
}

Result Transaction::commit() {
  auto done = connection_->exec("COMMIT");
  if (done) connection_ = nullptr;
  return done;
}

bool is_busy_error(std::string_view error) {
  return error.find(sqlite3_errstr(SQLITE_BUSY)) != std::string_view::npos;
}

std::expected<std::set<std::string>, std::string> table_column_names(Connection& connection, std::string_view table,
                                                                  std::string_view schema) {
  auto statement = connection.prepare("PRAGMA " + std::string(schema) + ".table_info(" + std::string(table) + ")");
  if (!statement) return std::unexpected(statement.error());
  std::set<std::string> names;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return names;
    names.insert(statement->text(1));
  }
}

void set_log_kept(const std::filesystem::path& database, bool kept) {
  auto& logs = kept_logs();
  std::lock_guard lock(logs.mutex);
  if (kept) {
    logs.databases.insert(database_key(database));
  } else if (auto found = logs.databases.find(database_key(database)); found != logs.databases.end()) {
    logs.databases.erase(found);
  }
}

}  // namespace tavrin::sqlite
