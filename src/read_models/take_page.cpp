#include "read_models/take_page.hpp"

#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "capture/event_range.hpp"
#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "projection/projection_reads.hpp"
#include "projection/stepped_build.hpp"
#include "read_models/built_mark.hpp"
#include "read_models/clip_timeline.hpp"
#include "read_models/creative_moments.hpp"
#include "read_models/report_take.hpp"
#include "store/reused_reads.hpp"

namespace tavrin::storage {
namespace {

struct PageBounds {
  std::optional<TakeCursor> last;
  bool more = false;
  int64_t total = 0;
  int64_t through_id = 0;
  // When asked: the last event of this page and of each following one but the last, so that a
  // reader can ask for those pages at once (each is read after one of them).
  std::vector<TakeCursor> following;
};

// The limit-th event after a cursor among those up to through_id, and whether another follows it;
// no event when fewer follow the cursor. SQLite skips the rows before it inside its index walk.
struct NthEvent {
  std::optional<TakeCursor> event;
  bool more = false;
};

std::expected<NthEvent, std::string> nth_after(sqlite::Statement& nth, std::string_view session_id,
                                               const TakeCursor& after, int64_t through_id, int64_t limit) {
  nth.reset();
  nth.bind(1, session_id).bind(2, after.timestamp_ms).bind(3, after.id).bind(4, through_id).bind(5, limit - 1);
  NthEvent found;
  for (int n = 0; n < 2; ++n) {
    auto row = nth.step();
    if (!row) return std::unexpected("Failed to read the page: " + row.error());
    if (!*row) break;
    if (n == 0) found.event = TakeCursor{nth.int64(0), nth.int64(1)};
    else found.more = true;
  }
  return found;
}

constexpr const char* PAGE_EVENTS_SQL =
    "SELECT timestamp_ms, id FROM events WHERE session_id = ?1 AND (timestamp_ms, id) > (?2, ?3) AND id <= ?4 ";

// The events the projection was built from (their count and largest id), the page's last event
// (the limit-th after the cursor among them, or the last of all) and whether another follows, read
// in one snapshot; none while the projection is being built again. With `following`, where each
// later page starts too.
std::expected<std::optional<PageBounds>, std::string> page_bounds(sqlite::Connection& connection,
                                                                  std::string_view session_id, const TakeCursor& after,
                                                                  int64_t limit, bool following) {
  PageBounds bounds;
  auto built = built_mark(connection, session_id);
  if (!built) return std::unexpected("Failed to read projection state: " + built.error());
  if (!*built) return std::nullopt;
  bounds.total = (*built)->events;
  bounds.through_id = (*built)->max_event_id;

  auto nth = connection.prepare(std::string(PAGE_EVENTS_SQL) + "ORDER BY timestamp_ms ASC, id ASC LIMIT 2 OFFSET ?5");
  if (!nth) return std::unexpected("Failed to read the page: " + nth.error());
  auto page = nth_after(*nth, session_id, after, bounds.through_id, limit);
  if (!page) return std::unexpected(page.error());
  if (page->event) {
    bounds.last = page->event;
    bounds.more = page->more;
  } else {
    // A last page shorter than the limit ends with the take's last event.
    auto tail = connection.prepare(std::string(PAGE_EVENTS_SQL) + "ORDER BY timestamp_ms DESC, id DESC LIMIT 1");
    if (!tail) return std::unexpected("Failed to read the page: " + tail.error());
    tail->bind(1, session_id).bind(2, after.timestamp_ms).bind(3, after.id).bind(4, bounds.through_id);
    auto row = tail->step();
    if (!row) return std::unexpected("Failed to read the page: " + row.error());
    if (*row) bounds.last = TakeCursor{tail->int64(0), tail->int64(1)};
  }
  if (!following) return bounds;
  for (NthEvent at = *page; at.more;) {
    bounds.following.push_back(*at.event);
    auto next = nth_after(*nth, session_id, *at.event, bounds.through_id, limit);
    if (!next) return std::unexpected(next.error());
    if (!next->event) break;
    at = *next;
  }
  return bounds;
}

// Room for a page's text made once: what the page holds of a knob turn's event and move is about
// 400 bytes. The text grows inside it and is never copied (on this machine each fresh 4 KiB touched
// costs about as much as writing it); room never written to is never given memory.
constexpr std::size_t RESERVED_BYTES_PER_EVENT = 448;

// The page's take row with its events, each written straight from its row (only the head of the
// row is read but for the types whose content the Report reads).
std::expected<void, std::string> append_session(std::string& out, const StorageState& state,
                                                std::string_view session_id, const EventRange& range,
                                                const std::vector<std::string>& payload_types) {
  const std::size_t start = out.size();
  out += "[";
  std::optional<std::string> failed;
  auto meta = read_session_rows_in(state, session_id, range, [&](const EventRow& row) {
    if (failed) return;
    if (out.size() > start + 1) out += ',';
    if (auto written = append_report_row(out, row, payload_types); !written) failed = written.error();
  });
  if (!meta) return std::unexpected(meta.error());
  if (failed) return std::unexpected("Failed to collect saved session events: " + *failed);
  out += "]}";
  std::string head = "{\"session\":" + to_json_text(*meta);
  head.pop_back();  // the list row's closing brace: the events follow inside the same object
  head += ",\"events\":";
  out.insert(start, head);  // moved along inside the reserved room
  return {};
}

std::expected<void, std::string> append_changes(std::string& out, const StorageState& state,
                                                std::string_view session_id, const EventRange& range) {
  out += '[';
  const std::size_t start = out.size();
  auto read = read_parameter_change_rows_in(state, session_id, range, [&](const ParameterChangeRow& c) {
    if (out.size() > start) out += ',';
    append_report_change(out, c);
  });
  if (!read) return std::unexpected(read.error());
  out += ']';
  return {};
}

// The page, read in one snapshot; none while the take's projection is being built again. Its
// connections are reused from one read to the next.
std::expected<std::optional<std::string>, std::string> read_page(Guarded<StorageState>& storage,
                                                                 std::string_view session_id,
                                                                 std::optional<TakeCursor> after, int64_t limit,
                                                                 const std::vector<std::string>& payload_types,
                                                                 bool following) {
  return read_library(storage, [&](const StorageState& state) -> std::expected<std::optional<std::string>, std::string> {
    std::optional<ReusedReadConnections> reused;
    if (state.db_path) reused.emplace(*state.db_path);
    auto connection = state.open_connection();
    if (!connection) return std::unexpected(connection.error());
    const TakeCursor from = after.value_or(TakeCursor{std::numeric_limits<int64_t>::min(), 0});
    auto built = page_bounds(*connection, session_id, from, limit, following);
    if (!built) return std::unexpected(built.error());
    if (!*built) return std::nullopt;
    const PageBounds* bounds = &**built;
    // An empty page still names the take, its layout and moments.
    const TakeCursor last = bounds->last.value_or(from);
    const EventRange range{from.timestamp_ms, from.id, last.timestamp_ms, last.id, bounds->through_id};
    std::string out;
    out.reserve(static_cast<std::size_t>(limit) * RESERVED_BYTES_PER_EVENT + 65536);
    if (auto session = append_session(out, state, session_id, range, payload_types); !session)
      return std::unexpected(session.error());
    auto schema = get_project_schema(state, session_id);
    if (!schema) return std::unexpected(schema.error());
    // The layout without its controls: a set's parameters can outweigh a page of moves, and each
    // page would carry them again.
    for (auto& track : schema->tracks)
      for (auto& device : track.devices) device.parameters.clear();
    using schema_projection::to_json_text;
    out += ",\"schema\":";
    out += to_json_text(*schema);
    out += ",\"changes\":";
    if (auto changes = append_changes(out, state, session_id, range); !changes) return std::unexpected(changes.error());
    auto note_edits = get_note_edits_in(state, session_id, range);
    if (!note_edits) return std::unexpected(note_edits.error());
    auto clip_events = get_timeline_clip_events_in(state, session_id, range);
    if (!clip_events) return std::unexpected(clip_events.error());
    auto moments = list_creative_moments(state, session_id);
    if (!moments) return std::unexpected(moments.error());
    fmt::format_to(std::back_inserter(out), R"(,"note_edits":{},"clip_events":{},"moments":{},"last":{},"more":{},"total":{}}})",
                   to_json_text(*note_edits), to_json_text(*clip_events), to_json_text(*moments),
                   cursor_text(bounds->last), bounds->more ? "true" : "false", bounds->total);
    if (following) {
      out.pop_back();
      out += ",\"following\":[";
      for (std::size_t i = 0; i < bounds->following.size(); ++i) {
        if (i > 0) out += ',';
        out += cursor_text(bounds->following[i]);
      }
      out += "]}";
    }
    return out;
  });
}

}  // namespace

std::string cursor_text(const std::optional<TakeCursor>& cursor) {
  return cursor ? fmt::format(R"({{"timestamp_ms":{},"id":{}}})", cursor->timestamp_ms, cursor->id) : "null";
}

std::expected<std::string, std::string> load_take_page(Guarded<StorageState>& storage, std::string_view session_id,
                                                       std::optional<TakeCursor> after, int64_t limit,
                                                       const std::vector<std::string>& payload_types,
                                                       const GiveWay& way, bool following) {
  return read_built_take(storage, session_id, way,
                         [&] { return read_page(storage, session_id, after, limit, payload_types, following); });
}

}  // namespace tavrin::storage
