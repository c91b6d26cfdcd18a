// Reads over a list of take ids in one query. The statement text holds only numbered
// placeholders made from the number of ids; the ids themselves are always bound.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "projection/projection_query.hpp"
#include "store/sqlite.hpp"

namespace tavrin::storage {

// "?1, ?2, ?3" for three ids.
std::string placeholder_list(std::size_t count);

// Runs `sql` (which already holds the placeholder list) with the ids bound in order and hands
// each row to `on_row`. Failures read "<stage text>: <database error>", like single-take reads.
template <class OnRow>
std::expected<void, std::string> for_each_row_of_ids(sqlite::Connection& connection, std::string_view sql,
                                                     const std::vector<std::string>& ids,
                                                     std::string_view prepare_text, std::string_view read_text,
                                                     std::string_view collect_text, OnRow on_row) {
  auto fail = [](std::string_view what, const std::string& error) {
    return std::unexpected(std::string(what) + ": " + error);
  };
  auto query = ProjectionQuery::prepare(connection, sql);
  if (!query) return fail(prepare_text, query.error());
  for (std::size_t i = 0; i < ids.size(); ++i) query->bind(static_cast<int>(i + 1), std::string_view(ids[i]));
  bool first = true;
  while (true) {
    auto row = query->step();
    if (!row) return fail(first ? read_text : collect_text, row.error());
    first = false;
    if (!*row) return {};
    if (auto ok = on_row(static_cast<const ProjectionQuery&>(*query)); !ok) return fail(collect_text, ok.error());
  }
}

}  // namespace tavrin::storage
