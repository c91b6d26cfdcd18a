/*
 * Cuts a long take's stretch of time into equal spans that can be read side by side. One query
 * finds the first and last stored time, and the cuts between them are worked out from those two
 * alone, so spans are equal in time and not in number of events.
 */
#include "projection/time_parts.hpp"

#include <algorithm>

#include "projection/projection_query.hpp"

namespace tavrin::storage {

std::expected<std::vector<TimePart>, std::string> take_time_parts(sqlite::Connection& db, std::string_view session_id,
                                                                  int64_t event_count, TakeTimes* times) {
  std::vector<TimePart> parts(1);
  if (event_count < SPLIT_TIME_FROM) return parts;
  auto query = ProjectionQuery::prepare(
      db, "SELECT (SELECT MIN(timestamp_ms) FROM events WHERE session_id = ?1), (SELECT MAX(timestamp_ms) FROM "
          "events WHERE session_id = ?1)");
  if (!query) return std::unexpected("Failed to read the take's times: " + query.error());
  query->bind(1, session_id);
  auto row = query->step();
  if (!row) return std::unexpected("Failed to read the take's times: " + row.error());
  if (!*row) return parts;
  auto first = query->opt_i64(0);
  auto last = query->opt_i64(1);
  if (!first || !last || !*first || !*last) return parts;
  const int64_t count = std::min(MOST_TIME_PARTS, event_count / TIME_PART_EVENTS);
  const __int128 span = static_cast<__int128>(**last) - **first;  // any two stored times
  for (int64_t k = 1; k < count; ++k) {
    // With times 1000 to 1900 and 20,000 events, count is 3 and the cuts fall at 1300 and 1600.
    // Each cut closes one part and opens the next, so no event falls in two.
    const auto at = static_cast<int64_t>(**first + span * k / count);
    // A take within a few ms has fewer parts.
    if (!parts.back().after_ms || at > *parts.back().after_ms) {
      parts.back().up_to_ms = at;
      parts.push_back(TimePart{at, std::nullopt});
    }
  }
  if (times) *times = TakeTimes{**first, **last};
  return parts;
}

}  // namespace tavrin::storage
