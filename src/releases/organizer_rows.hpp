// The organizer's storage texts and row reading: "Failed to " + the step + ": " + the database's
// text, and one query with at most one text parameter read into values.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "store/sqlite.hpp"

namespace tavrin::releases {

inline std::unexpected<std::string> failed(std::string_view step, const std::string& error) {
  return std::unexpected(fmt::format("Failed to {}: {}", step, error));
}

// The three texts of one read: preparing the statement, binding its parameter, any row.
struct ReadSteps {
  std::string_view prepare, bind, collect;
};

// Runs a query with at most one text parameter and turns each row into a value.
template <class Row, class Make>
std::expected<std::vector<Row>, std::string> read_rows(sqlite::Connection& connection, std::string_view sql,
                                                       const std::string* parameter, const ReadSteps& steps,
                                                       Make make) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return failed(steps.prepare, statement.error());
  if (parameter) statement->bind(1, *parameter);
  std::vector<Row> rows;
  while (true) {
    auto row = statement->step();
    if (!row) return failed(rows.empty() && parameter ? steps.bind : steps.collect, row.error());
    if (!*row) return rows;
    rows.push_back(make(*statement));
  }
}

}  // namespace tavrin::releases
