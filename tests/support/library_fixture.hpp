// Helpers for suites that open a library file directly: column lists, single values and a
// full text dump (schema and every row) to compare two states of a file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "store/sqlite.hpp"
#include "store/storage_state.hpp"

namespace tavrin::test {

// One file of a library, on its own.
inline sqlite::Connection open_file(const std::filesystem::path& path) {
  auto connection = sqlite::Connection::open(path.string());
  if (!connection) throw std::runtime_error(connection.error());
  // Wait for a capture thread's write like the program's own connections do. A fixture's writes
  // need no flush to disk (other connections see them without one), and a flush per statement
  // made suites wait minutes on a machine whose disk is busy.
  (void)connection->exec("PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000; PRAGMA synchronous = OFF;");
  return std::move(*connection);
}

// The library with its derived file attached (writable, for fixtures), when it has one: the
// derived tables read and write as if they were the library's.
inline sqlite::Connection open_db(const std::filesystem::path& path) {
  auto connection = open_file(path);
  const auto derived = derived_file_path(path);
  if (std::filesystem::exists(derived)) {
    auto attach = connection.prepare("ATTACH DATABASE ?1 AS derived");
    if (!attach) throw std::runtime_error(attach.error());
    attach->bind(1, derived.string());
    if (auto done = attach->run(); !done) throw std::runtime_error(done.error());
    (void)connection.exec("PRAGMA derived.synchronous = OFF;");
  }
  return connection;
}

// A copy of the library `db` has open and of its attached derived file, at `to` and beside it, as
// moving the folder makes one. The copies keep the write-ahead log the program's files use: without
// it every commit there flushes a journal, which made suites wait minutes on a busy disk.
inline void copy_library(sqlite::Connection& db, const std::filesystem::path& to) {
  for (const auto& [schema, file] : {std::pair{"main", to}, std::pair{"derived", derived_file_path(to)}}) {
    auto copy = db.prepare(std::string("VACUUM ") + schema + " INTO ?1");
    if (!copy) throw std::runtime_error(copy.error());
    copy->bind(1, file.string());
    if (auto done = copy->run(); !done) throw std::runtime_error(done.error());
    auto opened = sqlite::Connection::open(file.string());
    if (!opened) throw std::runtime_error(opened.error());
    if (auto logged = opened->exec("PRAGMA journal_mode = WAL"); !logged) throw std::runtime_error(logged.error());
  }
}

// Every row of a query, each column rendered with SQL quote() by the caller's select list.
inline std::vector<std::vector<std::string>> rows(sqlite::Connection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  if (!statement) throw std::runtime_error(statement.error() + " in " + sql);
  std::vector<std::vector<std::string>> result;
  while (true) {
    auto row = statement->step();
    if (!row) throw std::runtime_error(row.error());
    if (!*row) return result;
    std::vector<std::string> values;
    for (int i = 0; i < statement->column_count(); ++i)
      values.push_back(statement->is_null(i) ? "NULL" : statement->text(i));
    result.push_back(std::move(values));
  }
}

inline std::string value(sqlite::Connection& db, const std::string& sql) {
  auto all = rows(db, sql);
  return all.empty() || all[0].empty() ? "<no row>" : all[0][0];
}

inline std::vector<std::string> column_names(sqlite::Connection& db, const std::string& table) {
  std::vector<std::string> names;
  for (auto& row : rows(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid")) names.push_back(row[0]);
  return names;
}

inline std::vector<std::string> table_names(sqlite::Connection& db) {
  std::vector<std::string> names;
  for (auto& row : rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                            "ORDER BY rowid"))
    names.push_back(row[0]);
  return names;
}

// The schema text of every object and every row of every table, like `sqlite3 .dump`.
inline std::string dump_file(const std::filesystem::path& path) {
  auto db = open_file(path);
  std::string out;
  for (auto& row : rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid"))
    out += row[0] + " " + row[1] + " " + row[2] + ": " + row[3] + "\n";
  for (auto& table : rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid")) {
    std::string select;
    for (const auto& column : column_names(db, table[0])) select += (select.empty() ? "" : " || ',' || ") + ("quote(\"" + column + "\")");
    for (auto& row : rows(db, "SELECT " + select + " FROM \"" + table[0] + "\" ORDER BY rowid"))
      out += table[0] + ": " + row[0] + "\n";
  }
  out += "journal_mode " + value(db, "PRAGMA journal_mode") + "\n";
  return out;
}

// The same of the library and of its derived file, when it has one.
inline std::string dump(const std::filesystem::path& path) {
  std::string out = dump_file(path);
  if (const auto derived = derived_file_path(path); std::filesystem::exists(derived))
    out += "derived file:\n" + dump_file(derived);
  return out;
}

}  // namespace tavrin::test
