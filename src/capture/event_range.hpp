// A page of a take's events in (time, id) order: the bounds a query keeps to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::storage {

// The events after (after_ms, after_id) up to and including (last_ms, last_id), of those stored
// up to event id `through_id` (the events the take's projection was built from).
struct EventRange {
  int64_t after_ms = 0;
  int64_t after_id = 0;
  int64_t last_ms = 0;
  int64_t last_id = 0;
  int64_t through_id = 0;
};

// The SQL that keeps a query to the range, for a table whose time and event id columns are named;
// it binds ?2 to ?6 (?1 is the take).
std::string event_range_sql(std::string_view time_column, std::string_view id_column);

// Binds ?2 to ?6 of a statement or query made with event_range_sql.
template <class Query>
void bind_event_range(Query& query, const EventRange& range) {
  query.bind(2, range.after_ms).bind(3, range.after_id).bind(4, range.last_ms).bind(5, range.last_id);
  query.bind(6, range.through_id);
}

}  // namespace tavrin::storage
