#include "projection/typed_events.hpp"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "capture/event_range.hpp"

namespace tavrin::storage {
namespace {

// Whether the page holds fewer events (of any type) than the take has of these types. Both are
// counted on indexes alone, up to a bound that grows until one of them falls short of it, so
// that counting costs about as much as the smaller of the two.
std::expected<bool, std::string> page_is_shorter(sqlite::Connection& connection, std::string_view session_id,
                                                 std::string_view types_sql, const EventRange& range) {
  auto counts = connection.prepare(fmt::format(
      "SELECT (SELECT count(*) FROM (SELECT 1 FROM events WHERE session_id = ?1{} LIMIT ?7)), "
      "(SELECT count(*) FROM (SELECT 1 FROM events WHERE session_id = ?1 AND event_type IN ({}) LIMIT ?7))",
      event_range_sql("timestamp_ms", "id"), types_sql));
  if (!counts) return std::unexpected(counts.error());
  constexpr int64_t MOST = std::numeric_limits<int64_t>::max();
  for (int64_t bound = 256;; bound = bound > MOST / 4 ? MOST : bound * 4) {
    counts->reset();
    counts->bind(1, session_id);
    bind_event_range(*counts, range);
    counts->bind(7, bound);
    auto row = counts->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    const int64_t in_page = counts->int64(0), typed = counts->int64(1);
    if (in_page < bound || typed < bound) return in_page < typed;
  }
}

}  // namespace

std::expected<std::string, std::string> typed_events_where(sqlite::Connection& connection, std::string_view session_id,
                                                           std::string_view types_sql, const EventRange* range) {
  const std::string typed = fmt::format("session_id = ?1 AND event_type IN ({})", types_sql);
  if (range) {
    auto shorter = page_is_shorter(connection, session_id, types_sql, *range);
    if (!shorter) return std::unexpected(shorter.error());
    if (*shorter) return typed + event_range_sql("timestamp_ms", "id") + " ORDER BY timestamp_ms ASC, id ASC";
  }
  // "+" keeps the planner off the time index (and, for the page's bounds, off the row id), which
  // it would take to spare the sort.
  return typed + (range ? event_range_sql("+timestamp_ms", "+id") : std::string()) +
         " ORDER BY +timestamp_ms ASC, id ASC";
}

}  // namespace tavrin::storage
