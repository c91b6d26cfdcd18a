#include "read_models/take_page.hpp"

#include <limits>

#include <fmt/format.h>

#include "capture/event_range.hpp"
#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "projection/projection_reads.hpp"
#include "projection/stepped_build.hpp"
#include "read_models/clip_timeline.hpp"
#include "read_models/creative_moments.hpp"
#include "read_models/report_take.hpp"

namespace tavrin::storage {
namespace {

struct PageBounds {
  std::optional<TakeCursor> last;
  bool more = false;
  int64_t total = 0;
  int64_t through_id = 0;
};

// The events the projection was built from (their count and largest id), the page's last event
// (the limit-th after the cursor among them) and whether another follows, read in one snapshot;
// none while the projection is being built again.
std::expected<std::optional<PageBounds>, std::string> page_bounds(sqlite::Connection& connection, std::string_view session_id,
                                                   const TakeCursor& after, int64_t limit) {
  PageBounds bounds;
  auto built = connection.prepare("SELECT event_count, max_event_id FROM schema_projection_state WHERE session_id = ?1");
  if (!built) return std::unexpected("Failed to read projection state: " + built.error());
  built->bind(1, session_id);
  auto state = built->step();
  if (!state) return std::unexpected("Failed to read projection state: " + state.error());
  if (!*state) return std::nullopt;
  bounds.total = built->int64(0);
  bounds.through_id = built->int64(1);

  auto rows = connection.prepare(
      "SELECT timestamp_ms, id FROM events WHERE session_id = ?1 AND (timestamp_ms, id) > (?2, ?3) AND id <= ?4 "
      "ORDER BY timestamp_ms ASC, id ASC LIMIT ?5");
  if (!rows) return std::unexpected("Failed to read the page: " + rows.error());
  rows->bind(1, session_id).bind(2, after.timestamp_ms).bind(3, after.id).bind(4, bounds.through_id).bind(5, limit + 1);
  for (int64_t n = 0;; ++n) {
    auto row = rows->step();
    if (!row) return std::unexpected("Failed to read the page: " + row.error());
    if (!*row) break;
    if (n == limit) {
      bounds.more = true;
      break;
    }
    bounds.last = TakeCursor{rows->int64(0), rows->int64(1)};
  }
  return bounds;
}

std::string cursor_text(const std::optional<TakeCursor>& cursor) {
  return cursor ? fmt::format(R"({{"timestamp_ms":{},"id":{}}})", cursor->timestamp_ms, cursor->id) : "null";
}

// The page's take row with its events, and its moves, in the Report's cut, each written as it is
// read: a page's events and moves held as records took several times the reply's size.
std::expected<std::string, std::string> session_text(const StorageState& state, std::string_view session_id,
                                                     const EventRange& range,
                                                     const std::vector<std::string>& payload_types) {
  std::string events;
  auto meta = read_session_events_in(state, session_id, range, [&](SavedSessionEvent&& e) {
    if (!events.empty()) events += ',';
    append_report_event(events, e, payload_types);
  });
  if (!meta) return std::unexpected(meta.error());
  std::string out = tavrin::to_json_text(*meta);
  out.pop_back();  // the list row's closing brace: the events follow inside the same object
  out.reserve(out.size() + events.size() + 13);
  out += ",\"events\":[";
  out += events;
  out += "]}";
  return out;
}

std::expected<std::string, std::string> changes_text(const StorageState& state, std::string_view session_id,
                                                     const EventRange& range) {
  std::string out = "[";
  auto read = read_parameter_changes_in(state, session_id, range, [&](schema_projection::ParameterChange&& c) {
    if (out.size() > 1) out += ',';
    append_report_change(out, c);
  });
  if (!read) return std::unexpected(read.error());
  out += ']';
  return out;
}

// The page, read in one snapshot; none while the take's projection is being built again.
std::expected<std::optional<std::string>, std::string> read_page(Guarded<StorageState>& storage,
                                                                 std::string_view session_id,
                                                                 std::optional<TakeCursor> after, int64_t limit,
                                                                 const std::vector<std::string>& payload_types) {
  return read_library(storage, [&](const StorageState& state) -> std::expected<std::optional<std::string>, std::string> {
    auto connection = state.open_connection();
    if (!connection) return std::unexpected(connection.error());
    const TakeCursor from = after.value_or(TakeCursor{std::numeric_limits<int64_t>::min(), 0});
    auto built = page_bounds(*connection, session_id, from, limit);
    if (!built) return std::unexpected(built.error());
    if (!*built) return std::nullopt;
    const PageBounds* bounds = &**built;
    // An empty page still names the take, its layout and moments.
    const TakeCursor last = bounds->last.value_or(from);
    const EventRange range{from.timestamp_ms, from.id, last.timestamp_ms, last.id, bounds->through_id};
    auto session = session_text(state, session_id, range, payload_types);
    if (!session) return std::unexpected(session.error());
    auto schema = get_project_schema(state, session_id);
    if (!schema) return std::unexpected(schema.error());
    // The layout without its controls: a set's parameters can outweigh a page of moves, and each
    // page would carry them again.
    for (auto& track : schema->tracks)
      for (auto& device : track.devices) device.parameters.clear();
    auto changes = changes_text(state, session_id, range);
    if (!changes) return std::unexpected(changes.error());
    auto note_edits = get_note_edits_in(state, session_id, range);
    if (!note_edits) return std::unexpected(note_edits.error());
    auto clip_events = get_timeline_clip_events_in(state, session_id, range);
    if (!clip_events) return std::unexpected(clip_events.error());
    auto moments = list_creative_moments(state, session_id);
    if (!moments) return std::unexpected(moments.error());
    using schema_projection::to_json_text;
    return fmt::format(
        R"({{"session":{},"schema":{},"changes":{},"note_edits":{},"clip_events":{},"moments":{},"last":{},"more":{},"total":{}}})",
        *session, to_json_text(*schema), *changes, to_json_text(*note_edits),
        to_json_text(*clip_events), to_json_text(*moments), cursor_text(bounds->last), bounds->more ? "true" : "false",
        bounds->total);
  });
}

}  // namespace

std::expected<std::string, std::string> load_take_page(Guarded<StorageState>& storage, std::string_view session_id,
                                                       std::optional<TakeCursor> after, int64_t limit,
                                                       const std::vector<std::string>& payload_types,
                                                       const GiveWay& way) {
  return read_built_take(storage, session_id, way,
                         [&] { return read_page(storage, session_id, after, limit, payload_types); });
}

}  // namespace tavrin::storage
