// A prepared query for the projection's reads and writes that checks each cell's storage
// type: a value of an unusable type is a row error, never a silent conversion. Built on the
// connection's own handle so that it lives within one storage call like every statement.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "store/sqlite.hpp"

struct sqlite3_stmt;

// Moves a read cell into `target`, or returns the cell's error from the enclosing function.
#define TAVRIN_READ(target, expr)                                \
  {                                                              \
    auto read_value = (expr);                                    \
    if (!read_value) return std::unexpected(read_value.error()); \
    target = std::move(*read_value);                             \
  }

namespace tavrin::storage {

class ProjectionQuery {
 public:
  static std::expected<ProjectionQuery, std::string> prepare(sqlite::Connection& connection, std::string_view sql);
  ProjectionQuery(ProjectionQuery&& other) noexcept;
  ProjectionQuery& operator=(ProjectionQuery&&) = delete;
  ProjectionQuery(const ProjectionQuery&) = delete;
  ~ProjectionQuery();

  // Binding failures are kept and reported by the next step.
  ProjectionQuery& bind(int index, std::string_view value);
  ProjectionQuery& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  ProjectionQuery& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  ProjectionQuery& bind(int index, const std::optional<std::string>& value);
  ProjectionQuery& bind(int index, int64_t value);
  ProjectionQuery& bind(int index, std::optional<int64_t> value);
  ProjectionQuery& bind(int index, std::optional<double> value);
  ProjectionQuery& bind(int index, std::optional<bool> value);
  ProjectionQuery& bind_null(int index);
  // Bytes that are not text (a packed part), kept as a blob.
  ProjectionQuery& bind_blob(int index, std::string_view bytes);

  // True when a row is ready, false when done.
  std::expected<bool, std::string> step();
  // Steps to completion; for writes.
  std::expected<void, std::string> execute();
  // Ready for the next round of bindings.
  void reset();
  // Ready to run again with the same bindings, for a caller that binds only what changed.
  void rewind();
  // Text bound from now on is not copied: it must stay unchanged until the statement has run
  // (or been reset), which holds when every row is bound and run in one go.
  void borrow_texts() { borrow_texts_ = true; }

  std::expected<int64_t, std::string> i64(int column) const;
  std::expected<std::optional<int64_t>, std::string> opt_i64(int column) const;
  // INTEGER cells are taken as their float value.
  std::expected<std::optional<double>, std::string> opt_f64(int column) const;
  std::expected<std::string, std::string> text(int column) const;
  std::expected<std::optional<std::string>, std::string> opt_text(int column) const;
  // Like opt_text, into `out` with at least `spare` bytes of capacity past the text's end
  // (for parsers that read ahead); false for NULL.
  std::expected<bool, std::string> opt_text_into(int column, std::string& out, std::size_t spare) const;
  // Like opt_text without a copy: valid until the next step (for cells only looked at).
  std::expected<std::optional<std::string_view>, std::string> opt_view(int column) const;
  // Text without a copy; valid until the next step. NULL gives an empty view and false.
  bool view(int column, std::string_view& out) const;

 private:
  ProjectionQuery(sqlite3_stmt* stmt) : stmt_(stmt) {}
  std::string type_error(int column, std::string_view wanted) const;
  sqlite3_stmt* stmt_ = nullptr;
  int bind_error_ = 0;
  bool borrow_texts_ = false;
};

// Runs a query with its parameters bound by `bind` (a callable taking the ProjectionQuery&) and
// hands each row to `on_row` (which returns std::expected<void, std::string>). Failures read
// "<stage text>: <database error>": the prepare text, the read text for binding or the first
// step, the collect text for later rows.
template <class Bind, class OnRow>
std::expected<void, std::string> for_each_bound_row(sqlite::Connection& connection, std::string_view sql, Bind bind,
                                                    std::string_view prepare_text, std::string_view read_text,
                                                    std::string_view collect_text, OnRow on_row) {
  auto fail = [](std::string_view what, const std::string& error) {
    std::string text(what);
    text += ": ";
    text += error;
    return std::unexpected(std::move(text));
  };
  auto query = ProjectionQuery::prepare(connection, sql);
  if (!query) return fail(prepare_text, query.error());
  bind(*query);
  bool first = true;
  while (true) {
    auto row = query->step();
    if (!row) return fail(first ? read_text : collect_text, row.error());
    first = false;
    if (!*row) return {};
    if (auto ok = on_row(static_cast<const ProjectionQuery&>(*query)); !ok) return fail(collect_text, ok.error());
  }
}

// The same with the take id as the one parameter.
template <class OnRow>
std::expected<void, std::string> for_each_row(sqlite::Connection& connection, std::string_view sql,
                                              std::string_view session_id, std::string_view prepare_text,
                                              std::string_view read_text, std::string_view collect_text,
                                              OnRow on_row) {
  return for_each_bound_row(
      connection, sql, [&](ProjectionQuery& query) { query.bind(1, session_id); }, prepare_text, read_text,
      collect_text, std::move(on_row));
}

}  // namespace tavrin::storage
