#include "capture/event_range.hpp"

#include <fmt/format.h>

namespace tavrin::storage {

std::string event_range_sql(std::string_view time_column, std::string_view id_column) {
  // The plain time bounds let an index on the time column serve the range.
  return fmt::format(" AND {0} BETWEEN ?2 AND ?4 AND ({0}, {1}) > (?2, ?3) AND ({0}, {1}) <= (?4, ?5) AND {1} <= ?6",
                     time_column, id_column);
}

}  // namespace tavrin::storage
