/*
 * Wraps one prepared SQLite statement through its life: prepare, bind, step, read columns, then
 * rewind or reset for another run, and finalize on destruction. Binding calls chain and return no
 * error; the first failure is held and reported by the next step. The column readers, apart from
 * view(), refuse a value of the wrong type instead of letting SQLite convert it.
 */
#include "projection/projection_query.hpp"

#include <sqlite3.h>

#include <utility>

#include <fmt/format.h>

namespace tavrin::storage {
namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

std::expected<ProjectionQuery, std::string> ProjectionQuery::prepare(sqlite::Connection& connection,
                                                                     std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so `sql` need not end in a zero. Only its first statement is compiled,
  // and on failure `stmt` stays null, leaving nothing to finalize.
  if (sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return std::unexpected(std::string(sqlite3_errmsg(connection.handle())));
  return ProjectionQuery(stmt);
}

// The source is left with a null statement, so its destructor does not finalize the one that moved
// here.
ProjectionQuery::ProjectionQuery(ProjectionQuery&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(other.bind_error_), borrow_texts_(other.borrow_texts_) {}

ProjectionQuery::~ProjectionQuery() {
  if (stmt_) sqlite3_finalize(stmt_);
}

ProjectionQuery& ProjectionQuery::bind(int index, std::string_view value) {
  // When texts are borrowed, SQLite keeps the pointer, so the caller's text must stay alive and
  // unchanged until it is bound anew, cleared or the statement ends. Otherwise SQLite makes a
  // copy. A view with a null data pointer binds NULL, not an empty text.
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                               borrow_texts_ ? SQLITE_STATIC : SQLITE_TRANSIENT, SQLITE_UTF8);
  // The first error is kept, and later binds that succeed do not clear it.
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}
ProjectionQuery& ProjectionQuery::bind_blob(int index, std::string_view bytes) {
  int rc = sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), borrow_texts_ ? SQLITE_STATIC : SQLITE_TRANSIENT);
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}
ProjectionQuery& ProjectionQuery::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}
ProjectionQuery& ProjectionQuery::bind(int index, int64_t value) {
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}
ProjectionQuery& ProjectionQuery::bind(int index, std::optional<int64_t> value) {
  return value ? bind(index, *value) : bind_null(index);
}
ProjectionQuery& ProjectionQuery::bind(int index, std::optional<double> value) {
  if (!value) return bind_null(index);
  if (int rc = sqlite3_bind_double(stmt_, index, *value); rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}
ProjectionQuery& ProjectionQuery::bind(int index, std::optional<bool> value) {
  return value ? bind(index, static_cast<int64_t>(*value ? 1 : 0)) : bind_null(index);
}
ProjectionQuery& ProjectionQuery::bind_null(int index) {
  if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK && !bind_error_) bind_error_ = rc;
  return *this;
}

std::expected<bool, std::string> ProjectionQuery::step() {
  // Nothing runs with a failed binding. The message comes from the held code, since the
  // connection's last error may belong to a later call.
  if (bind_error_) return std::unexpected(std::string(sqlite3_errstr(bind_error_)));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Copied before the reset, which is another call on the connection and may change its message.
  std::string message = sqlite3_errmsg(sqlite3_db_handle(stmt_));
  sqlite3_reset(stmt_);
  return std::unexpected(message);
}

std::expected<void, std::string> ProjectionQuery::execute() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void ProjectionQuery::reset() {
  // The return value only repeats an error that step() has already reported. Clearing sets each
  // parameter back to NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_ = 0;
}

// Bindings and any held bind error stay, so the next step runs again with the same values.
void ProjectionQuery::rewind() { sqlite3_reset(stmt_); }

std::string ProjectionQuery::type_error(int column, std::string_view wanted) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                     type_name(sqlite3_column_type(stmt_, column)), column, name ? name : "?", wanted);
}

std::expected<int64_t, std::string> ProjectionQuery::i64(int column) const {
  // Without this check SQLite would convert silently: text "12" would read as 12 and null as 0.
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::unexpected(type_error(column, "integer"));
  return sqlite3_column_int64(stmt_, column);
}

std::expected<std::optional<int64_t>, std::string> ProjectionQuery::opt_i64(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<int64_t>{};
  if (type != SQLITE_INTEGER) return std::unexpected(type_error(column, "integer"));
  return std::optional<int64_t>(sqlite3_column_int64(stmt_, column));
}

std::expected<std::optional<double>, std::string> ProjectionQuery::opt_f64(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<double>{};
  // An integer is let through because a whole number may be stored as one.
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::unexpected(type_error(column, "real"));
  return std::optional<double>(sqlite3_column_double(stmt_, column));
}

std::expected<std::string, std::string> ProjectionQuery::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::unexpected(type_error(column, "text"));
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The length is asked for after the text, since fetching the text can convert it and change its
  // size. Zero bytes inside the text are kept.
  return std::string(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::expected<std::optional<std::string>, std::string> ProjectionQuery::opt_text(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::string>{};
  if (type != SQLITE_TEXT) return std::unexpected(type_error(column, "text"));
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::optional<std::string>(std::in_place, data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::expected<bool, std::string> ProjectionQuery::opt_text_into(int column, std::string& out,
                                                              std::size_t spare) const {
  int type = sqlite3_column_type(stmt_, column);
  // On null `out` keeps its old content, so the caller must look at the result before using it.
  if (type == SQLITE_NULL) return false;
  if (type != SQLITE_TEXT) return std::unexpected(type_error(column, "text"));
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  auto size = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
  out.clear();
  // `spare` leaves room to append that many bytes without another allocation, and a string used
  // again keeps the room it has.
  out.reserve(size + spare);
  out.append(data, size);
  return true;
}

// Copies nothing: the view ends when the statement is stepped, reset or finalized.
std::expected<std::optional<std::string_view>, std::string> ProjectionQuery::opt_view(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::string_view>{};
  if (type != SQLITE_TEXT) return std::unexpected(type_error(column, "text"));
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::optional<std::string_view>(std::in_place, data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

bool ProjectionQuery::view(int column, std::string_view& out) const {
  // Null is the only type tested. Other values come out as text, so a stored 42 gives "42", and
  // the view lasts no longer than one from opt_view.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) {
    out = {};
    return false;
  }
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  out = std::string_view(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  return true;
}

}  // namespace tavrin::storage
