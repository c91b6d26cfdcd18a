// Reads over a list of take ids in one query. The statement text holds only numbered
// placeholders made from the number of ids; the ids themselves are always bound.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <thread>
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

// Runs `read` (which gives a `std::expected<T, std::string>`) over a few shares of the ids at once,
// each share on a thread of its own, and gives the results in the shares' order. Cold, a scope's
// rows lie apart in the file and a read waits on the disk page after page: several keep it busy.
template <class Read>
auto read_in_shares(const std::vector<std::string>& ids, Read read) {
  constexpr std::size_t MOST_SHARES = 4;
  constexpr std::size_t LEAST_TAKES_A_SHARE = 32;
  using Result = decltype(read(ids));
  const std::size_t shares = std::clamp<std::size_t>(ids.size() / LEAST_TAKES_A_SHARE, 1, MOST_SHARES);
  std::vector<Result> out(shares);
  auto run = [&](std::size_t r) {
    const std::vector<std::string> share(ids.begin() + std::ptrdiff_t(ids.size() * r / shares),
                                         ids.begin() + std::ptrdiff_t(ids.size() * (r + 1) / shares));
    try {
      out[r] = read(share);
    } catch (const std::exception& e) {
      out[r] = std::unexpected(std::string(e.what()));
    }
  };
  {
    std::vector<std::jthread> running;
    for (std::size_t r = 1; r < shares; ++r) running.emplace_back(run, r);
    run(0);
  }
  return out;
}

}  // namespace tavrin::storage
