#include "read_models/report_take.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <iterator>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capture/event_range.hpp"
#include "capture/library_access.hpp"
#include "capture/take_figures.hpp"
#include "capture/take_reader.hpp"
#include "core/command_error.hpp"
#include "core/json_text.hpp"
#include "projection/materialize.hpp"
#include "projection/projection_ids.hpp"
#include "projection/projection_query.hpp"
#include "projection/projection_reads.hpp"
#include "projection/stepped_build.hpp"
#include "read_models/built_mark.hpp"
#include "read_models/clip_timeline.hpp"
#include "read_models/creative_moments.hpp"
#include "read_models/id_list.hpp"
#include "read_models/take_counts.hpp"

namespace tavrin::storage {

namespace {

namespace jt = schema_projection::json_text;

template <class T>
void field_if_set(std::string& out, std::string_view key, const std::optional<T>& value) {
  if (!value) return;
  out += ",\"";
  out += key;
  out += "\":";
  jt::append(out, *value);
}

bool reads_content(const std::vector<std::string>& payload_types, std::string_view type) {
  return std::find(payload_types.begin(), payload_types.end(), type) != payload_types.end();
}

// What every event carries, the object left open.
void append_event_head(std::string& out, std::string_view id, std::string_view type, uint64_t timestamp_ms,
                       const std::optional<int64_t>& action_id, const std::optional<std::string_view>& action_cause) {
  out += "{\"id\":";
  jt::append_string(out, id);
  out += ",\"type\":";
  jt::append_string(out, type);
  out += ",\"timestamp_ms\":";
  jt::append_number(out, timestamp_ms);
  // The Report tells "no action" (null) from "not said" (absent): the key is always there.
  out += ",\"action_id\":";
  if (action_id) jt::append_number(out, *action_id);
  else out += "null";
  field_if_set(out, "action_cause", action_cause);
}

}  // namespace

void append_report_event(std::string& out, const SavedSessionEvent& e, const std::vector<std::string>& payload_types) {
  std::optional<std::string_view> cause;
  if (e.action_cause) cause = *e.action_cause;
  append_event_head(out, e.id, e.type, e.timestamp_ms, e.action_id, cause);
  // Of the other types (knob turns, note edits and clip arrivals, told by their own records) the
  // Report reads only the action and counts the event: most of a long take stays this small.
  if (!reads_content(payload_types, e.type)) {
    out += '}';
    return;
  }
  out += ",\"title\":";
  jt::append_string(out, e.title);
  out += ",\"is_heartbeat\":";
  jt::append_bool(out, e.is_heartbeat);
  field_if_set(out, "summary", e.summary);
  field_if_set(out, "payload", e.payload);
  field_if_set(out, "track", e.track);
  field_if_set(out, "track_type", e.track_type);
  field_if_set(out, "device", e.device);
  field_if_set(out, "parameter", e.parameter);
  field_if_set(out, "clip_name", e.clip_name);
  field_if_set(out, "sample_name", e.sample_name);
  field_if_set(out, "file_path", e.file_path);
  field_if_set(out, "bpm", e.bpm);
  out += '}';
}

namespace {
template <class Change>
void append_change(std::string& out, const Change& c) {
  out += "{\"id\":";
  jt::append_string(out, c.id);
  out += ",\"event_type\":";
  jt::append_string(out, c.event_type);
  field_if_set(out, "parameter_id", c.parameter_id);
  field_if_set(out, "track_name", c.track_name);
  field_if_set(out, "track_id", c.track_id);
  field_if_set(out, "device_id", c.device_id);
  field_if_set(out, "device_name", c.device_name);
  field_if_set(out, "parameter_name", c.parameter_name);
  field_if_set(out, "before_value", c.before_value);
  field_if_set(out, "after_value", c.after_value);
  field_if_set(out, "before_value_percent", c.before_value_percent);
  field_if_set(out, "after_value_percent", c.after_value_percent);
  field_if_set(out, "unit", c.unit);
  field_if_set(out, "before_display_value", c.before_display_value);
  field_if_set(out, "after_display_value", c.after_display_value);
  field_if_set(out, "automation_start_position", c.automation_start_position);
  field_if_set(out, "observed_arrangement_position", c.observed_arrangement_position);
  out += ",\"changed_at_ms\":";
  jt::append_number(out, c.changed_at_ms);
  out += '}';
}
}  // namespace

void append_report_change(std::string& out, const schema_projection::ParameterChange& c) { append_change(out, c); }

void append_report_change(std::string& out, const ParameterChangeRow& c) { append_change(out, c); }

std::expected<void, std::string> append_report_row(std::string& out, const EventRow& row,
                                                   const std::vector<std::string>& payload_types) {
  if (reads_content(payload_types, row.type())) {
    auto e = row.event();
    if (!e) return std::unexpected(e.error());
    append_report_event(out, *e, payload_types);
    return {};
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, row.id()).ptr;
  append_event_head(out, std::string_view(digits, end - digits), row.type(), row.timestamp_ms(), row.action_id(),
                    row.action_cause());
  out += '}';
  return {};
}

namespace {

// The take in this library, and what changes whenever its records may have.
std::string take_name(const StorageState& state, std::string_view session_id) {
  return fmt::format("{}\n{}", state.db_path ? state.db_path->string() : "", session_id);
}

// Events written into the reply as they are read, with the take's counts of them and the last of
// them in (time, id) order, which is the order they come in.
class EventList {
 public:
  EventList(std::string& out, const std::vector<std::string>& payload_types) : out_(out), payload_types_(payload_types) {
    out_ += '[';
    start_ = out_.size();
  }

  // Of most rows only the head is read: the whole event (and its payload) only for the types whose
  // content the Report reads.
  void add(const EventRow& row) {
    if (failed_) return;
    if (out_.size() > start_) out_ += ',';
    if (auto written = append_report_row(out_, row, payload_types_); !written) {
      failed_ = written.error();
      return;
    }
    counts_.add(row);
  }

  void add(const SavedSessionEvent& e) {
    if (out_.size() > start_) out_ += ',';
    append_report_event(out_, e, payload_types_);
    counts_.add(e);
  }

  // Closes the list and puts the take's list row, with these events' counts, in front of it.
  std::expected<void, std::string> close(SavedSessionMetadata row) && {
    if (failed_) return std::unexpected("Failed to collect saved session events: " + *failed_);
    out_ += "]}";
    counts_.into(row);
    std::string head = "{\"session\":";
    head += to_json_text(row);
    head.pop_back();  // the list row's closing brace: the events follow inside the same object
    head += ",\"events\":";
    // Moved along inside the text's own room: no second text of the take's size is made.
    out_.insert(0, head);
    return {};
  }

  const std::optional<TakeCursor>& first() const { return counts_.first; }
  const std::optional<TakeCursor>& last() const { return counts_.last; }

 private:
  std::string& out_;
  const std::vector<std::string>& payload_types_;
  std::size_t start_ = 0;
  TakeCounts counts_;
  std::optional<std::string> failed_;
};

using ChangeWriter = std::function<std::expected<void, std::string>(std::string& out)>;

// The rest of a reply after its events, appended: the layout, the records of those events (the
// control moves written by `changes`), the cursor a later read continues after and how many
// events the projection holds in all. Failures name the read that failed as its command does,
// the moves first.
std::expected<void, std::string> append_records(std::string& out, const StorageState& state,
                                                std::string_view session_id, const ChangeWriter& changes,
                                                const std::optional<EventRange>& range,
                                                const std::optional<TakeCursor>& last, const BuiltMark& built) {
  auto schema = step(get_project_schema(state, session_id), "SCHEMA_READ", "Reading the session record");
  if (schema) {
    out += ",\"schema\":";
    out += schema_projection::to_json_text(*schema);
  }
  out += ",\"changes\":[";
  auto moves = step(changes(out), "PARAMETER_CHANGES_READ", "Reading parameter changes");
  if (!moves) return std::unexpected(moves.error());
  if (!schema) return std::unexpected(schema.error());
  out += ']';
  using NoteEdits = std::vector<schema_projection::NoteEdit>;
  using ClipEvents = std::vector<schema_projection::TimelineClipEvent>;
  auto note_edits = step(range ? get_note_edits_in(state, session_id, *range) : NoteEdits{}, "NOTE_EDITS_READ",
                         "Reading MIDI note edits");
  if (!note_edits) return std::unexpected(note_edits.error());
  auto clip_events = step(range ? get_timeline_clip_events_in(state, session_id, *range) : ClipEvents{},
                          "CLIP_EVENTS_READ", "Reading clip changes");
  if (!clip_events) return std::unexpected(clip_events.error());
  out += ",\"note_edits\":";
  out += schema_projection::to_json_text(*note_edits);
  out += ",\"clip_events\":";
  out += schema_projection::to_json_text(*clip_events);
  out += ",\"last\":";
  out += cursor_text(last);
  fmt::format_to(std::back_inserter(out), R"(,"total":{})", built.events);
  return {};
}

// Room for the usual event and its control move (about 370 bytes in a take of knob turns), so the
// text is seldom moved while it grows; room never written to is never given memory.
constexpr std::size_t RESERVED_BYTES_PER_EVENT = 512;

// The whole take, all but the moments: an object of its own, which a reply reopens for them. Only the events the projection was
// built from are read, so each comes with its records and a read after the last of them misses
// none (events stored since come with the next read). Everything goes straight from the rows into
// one text, written once: a long take's is tens of MB, and each copy of it costs about as much
// as writing it.
std::expected<std::string, std::string> whole_text(const StorageState& state, const SavedSessionMetadata& row,
                                                   const BuiltMark& built, const std::vector<std::string>& payload_types) {
  const std::string_view session_id = row.id;
  std::string out;
  out.reserve(row.event_count * RESERVED_BYTES_PER_EVENT + 4096);
  EventList events(out, payload_types);
  auto meta = read_session_rows(state, session_id, [&](const EventRow& e) {
    if (e.id() <= built.max_event_id) events.add(e);
  });
  if (!meta) return std::unexpected(meta.error());
  // Note edits and clip events come from the events themselves: read over the same events, found
  // by their time.
  std::optional<EventRange> range;
  if (events.first())
    range = EventRange{events.first()->timestamp_ms, std::numeric_limits<int64_t>::min(), events.last()->timestamp_ms,
                       events.last()->id, built.max_event_id};
  const std::optional<TakeCursor> last = events.last();
  auto listed = std::move(events).close(std::move(*meta));
  if (!listed) return std::unexpected(listed.error());
  const ChangeWriter changes = [&](std::string& text) {
    const std::size_t start = text.size();
    return read_parameter_changes(state, session_id, [&](schema_projection::ParameterChange&& c) {
      if (source_event_id(c.id).value_or(0) > built.max_event_id) return;
      if (text.size() > start) text += ',';
      append_report_change(text, c);
    });
  };
  auto rest = append_records(out, state, session_id, changes, range, last, built);
  if (!rest) return std::unexpected(rest.error());
  out += '}';
  return out;
}

// What was stored after `after` among the events the projection was built from, with their records.
std::expected<std::string, std::string> text_after(const StorageState& state, const SavedSessionMetadata& row,
                                                   const BuiltMark& built, const TakeCursor& after,
                                                   const std::vector<std::string>& payload_types) {
  constexpr int64_t END = std::numeric_limits<int64_t>::max();
  const EventRange range{after.timestamp_ms, after.id, END, END, built.max_event_id};
  auto session = load_session_in(state, row.id, range);
  if (!session) return std::unexpected(session.error());
  std::string out;
  EventList events(out, payload_types);
  for (const auto& e : session->events) events.add(e);
  auto moves = step(get_parameter_changes_in(state, row.id, range), "PARAMETER_CHANGES_READ",
                    "Reading parameter changes");
  if (!moves) return std::unexpected(moves.error());
  const TakeCursor last = events.last().value_or(after);
  auto listed = std::move(events).close(row);
  if (!listed) return std::unexpected(listed.error());
  const ChangeWriter changes = [&](std::string& text) -> std::expected<void, std::string> {
    for (std::size_t i = 0; i < moves->size(); ++i) {
      if (i) text += ',';
      append_report_change(text, (*moves)[i]);
    }
    return {};
  };
  auto rest = append_records(out, state, row.id, changes, range, last, built);
  if (!rest) return std::unexpected(rest.error());
  return out;
}

std::expected<std::string, std::string> moments_text(const StorageState& state, std::string_view session_id) {
  auto moments = step(list_creative_moments(state, session_id), "MOMENTS_LIST", "Reading moments");
  if (!moments) return std::unexpected(moments.error());
  return schema_projection::to_json_text(*moments);
}

// The take's key and moments.
std::expected<ReportTakeParts, std::string> read_parts(const StorageState& state, std::string_view session_id,
                                                       const std::vector<std::string>& payload_types,
                                                       const SavedSessionMetadata& row, const BuiltMark& built) {
  auto moments = moments_text(state, session_id);
  if (!moments) return std::unexpected(moments.error());
  return ReportTakeParts{take_name(state, session_id), take_records_key(row, built, payload_types), std::move(*moments)};
}

// A reply: the take's records, or what came after a cursor (never kept: the cache holds whole
// takes alone), with the moments; none while another build of the take is under way.
std::expected<std::optional<std::string>, std::string> read_reply(Guarded<StorageState>& storage,
                                                                  std::string_view session_id,
                                                                  const std::vector<std::string>& payload_types,
                                                                  const std::optional<TakeCursor>& after,
                                                                  ReportTakeCache& cache) {
  ReadLibrary reading(storage);
  const StorageState& state = reading.state;
  auto take = row_and_mark(state, session_id);
  if (!take) return std::unexpected(take.error());
  if (!take->built) return std::optional<std::string>();
  // The records with their object left open for the moments.
  std::string_view records;
  std::string tail;
  std::shared_ptr<const std::string> whole;
  std::expected<std::string, std::string> fresh;
  if (after) {
    auto read = text_after(state, take->row, *take->built, *after, payload_types);
    if (!read) return std::unexpected(read.error());
    tail = std::move(*read);
    records = tail;
    fresh = moments_text(state, session_id);
  } else {
    fresh = moments_text(state, session_id);
    if (!fresh) return std::unexpected(fresh.error());
    const std::string name = take_name(state, session_id);
    std::string key = take_records_key(take->row, *take->built, payload_types);
    whole = cache.find(name, key);
    if (!whole) {
      auto read = whole_text(state, take->row, *take->built, payload_types);
      if (!read) return std::unexpected(read.error());
      whole = cache.store(name, std::move(key), std::move(*read));
    }
    records = std::string_view(*whole).substr(0, whole->size() - 1);  // its closing brace
  }
  if (!fresh) return std::unexpected(fresh.error());
  constexpr std::string_view MOMENTS_KEY = ",\"moments\":";
  // The kept text is shared with later reads: the reply is its one copy, made at its final size.
  std::string text;
  text.reserve(records.size() + MOMENTS_KEY.size() + fresh->size() + 1);
  text += records;
  text += MOMENTS_KEY;
  text += *fresh;
  text += '}';
  return text;
}

}  // namespace

std::shared_ptr<const std::string> ReportTakeCache::find(const std::string& take, const std::string& key) {
  std::lock_guard lock(lock_);
  auto it = entries_.find(take);
  if (it == entries_.end() || it->second.key != key) return nullptr;
  order_.splice(order_.begin(), order_, it->second.order);
  return it->second.text;
}

std::shared_ptr<const std::string> ReportTakeCache::store(const std::string& take, std::string key, std::string text) {
  auto kept = std::make_shared<const std::string>(std::move(text));
  std::lock_guard lock(lock_);
  if (auto it = entries_.find(take); it != entries_.end()) {
    bytes_ -= it->second.text->size();
    order_.erase(it->second.order);
    entries_.erase(it);
  }
  if (kept->size() > budget_) return kept;
  bytes_ += kept->size();
  order_.push_front(take);
  entries_.emplace(take, Entry{std::move(key), kept, order_.begin()});
  while (bytes_ > budget_) {
    auto last = entries_.find(order_.back());
    bytes_ -= last->second.text->size();
    entries_.erase(last);
    order_.pop_back();
  }
  return kept;
}

std::size_t ReportTakeCache::bytes() const {
  std::lock_guard lock(lock_);
  return bytes_;
}

void ReportTakeCache::clear() {
  std::unordered_map<std::string, Entry> entries;
  {
    std::lock_guard lock(lock_);
    entries.swap(entries_);
    order_.clear();
    bytes_ = 0;
  }
}

std::expected<std::string, std::string> load_report_take_text(Guarded<StorageState>& storage,
                                                              std::string_view session_id,
                                                              const std::vector<std::string>& payload_types,
                                                              ReportTakeCache& cache, const GiveWay& way,
                                                              std::optional<TakeCursor> after) {
  // Materialising writes in bounded steps of the write path (an unknown take fails there);
  // everything after it reads a snapshot of its own, so a long take never holds what the capture
  // writer needs for long.
  return read_built_take(storage, session_id, way,
                         [&] { return read_reply(storage, session_id, payload_types, after, cache); });
}

std::expected<ReportTakeParts, std::string> load_report_take_parts(Guarded<StorageState>& storage,
                                                                   std::string_view session_id,
                                                                   const std::vector<std::string>& payload_types,
                                                                   const GiveWay& way) {
  // The built-take read hands back text; the parts travel beside it.
  std::optional<ReportTakeParts> parts;
  auto done = read_built_take(storage, session_id, way, [&]() -> std::expected<std::optional<std::string>, std::string> {
    ReadLibrary reading(storage);
    auto take = row_and_mark(reading.state, session_id);
    if (!take) return std::unexpected(take.error());
    if (!take->built) return std::optional<std::string>();
    auto read = read_parts(reading.state, session_id, payload_types, take->row, *take->built);
    if (!read) return std::unexpected(read.error());
    parts = std::move(*read);
    return std::optional<std::string>(std::string());
  });
  if (!done) return std::unexpected(done.error());
  return std::move(*parts);
}

namespace {

std::expected<std::vector<std::optional<ReportTakeParts>>, std::string> take_keys_of(
    Guarded<StorageState>& storage, const std::vector<std::string>& session_ids,
    const std::vector<std::string>& payload_types) {
  ReadLibrary reading(storage);
  const StorageState& state = reading.state;
  std::vector<std::optional<ReportTakeParts>> keys(session_ids.size());
  if (session_ids.empty()) return keys;
  // The worker looks at one take at a time: all rows at each look read a year's rows once per take.
  auto rows = saved_session_metadata(state, session_ids.size() == 1 ? std::optional(session_ids.front()) : std::nullopt);
  if (!rows) return std::unexpected(rows.error());
  std::unordered_map<std::string_view, const SavedSessionMetadata*> by_id;
  for (const auto& row : *rows) by_id.emplace(row.id, &row);
  auto connection = state.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // The scope's takes looked at in a few reads, each over all of them: take by take, a cold library
  // answered thousands of small reads, each a wait on the disk. The look is the one
  // `bring_projection_up_to_date` takes first: a take it would build is left to it.
  struct Look {
    EventWatermark now;
    std::optional<StoredProjectionState> stored;
    int64_t built_at_ms = 0;
  };
  std::unordered_map<std::string, Look> looks;
  const std::string ids = placeholder_list(session_ids.size());
  auto looked = for_each_row_of_ids(
      *connection,
      "SELECT scope.id, COALESCE((SELECT event_count FROM take_figures WHERE session_id = scope.id), "
      "(SELECT COUNT(*) FROM events WHERE session_id = scope.id)), "
      + newest_event_id_sql("scope.id") + ", state.event_count, state.max_event_id, "
      "state.track_count, (SELECT COUNT(*) FROM tracks WHERE session_id = scope.id), "
      "state.reset_generation = COALESCE((SELECT generation FROM projection_resets WHERE session_id = scope.id), 0), "
      "state.built_at_ms FROM (SELECT id FROM sessions WHERE id IN (" + ids + ")) AS scope "
      "LEFT JOIN schema_projection_state AS state ON state.session_id = scope.id",
      session_ids, "Failed to read projection state", "Failed to read projection state",
      "Failed to read projection state", [&](const ProjectionQuery& row) -> std::expected<void, std::string> {
        auto id = row.text(0);
        auto count = row.i64(1);
        auto max_id = row.i64(2);
        auto built_count = row.opt_i64(3);
        auto built_max = row.opt_i64(4);
        auto built_tracks = row.opt_i64(5);
        auto tracks = row.i64(6);
        auto not_reset = row.opt_i64(7);
        auto built_at = row.opt_i64(8);
        if (!id || !count || !max_id || !built_count || !built_max || !built_tracks || !tracks || !not_reset || !built_at)
          return std::unexpected(std::string("Unreadable projection state"));
        Look look{EventWatermark{*count, *max_id}, std::nullopt, built_at->value_or(0)};
        if (*built_count && *built_max)
          look.stored = StoredProjectionState{EventWatermark{**built_count, **built_max}, *built_tracks, *tracks,
                                              !not_reset->value_or(0)};
        looks.insert_or_assign(std::move(*id), look);
        return {};
      });
  if (!looked) return std::unexpected(looked.error());
  std::vector<std::string> current;
  for (const auto& id : session_ids)
    if (auto look = looks.find(id); look != looks.end() && look->second.stored &&
                                    state_is_current(*look->second.stored, look->second.now))
      current.push_back(id);
  auto moments = list_creative_moments_of(*connection, current);
  if (!moments) return std::unexpected(ctx(moments.error(), "MOMENTS_LIST", "Reading moments"));
  const std::vector<schema_projection::CreativeMoment> none;
  for (std::size_t i = 0; i < session_ids.size(); ++i) {
    const auto& id = session_ids[i];
    auto row = by_id.find(id);
    auto look = looks.find(id);
    if (row == by_id.end() || look == looks.end() || !look->second.stored ||
        !state_is_current(*look->second.stored, look->second.now))
      continue;
    const BuiltMark built{look->second.stored->built.event_count, look->second.stored->built.max_event_id,
                          look->second.built_at_ms};
    auto listed = moments->find(id);
    keys[i] = ReportTakeParts{take_name(state, id), take_records_key(*row->second, built, payload_types),
                              schema_projection::to_json_text(listed == moments->end() ? none : listed->second)};
  }
  return keys;
}

}  // namespace

std::expected<std::vector<std::optional<ReportTakeParts>>, std::string> current_report_take_keys(
    Guarded<StorageState>& storage, const std::vector<std::string>& session_ids,
    const std::vector<std::string>& payload_types) {
  auto shares = read_in_shares(session_ids, [&](const std::vector<std::string>& share) {
    return take_keys_of(storage, share, payload_types);
  });
  std::vector<std::optional<ReportTakeParts>> keys;
  keys.reserve(session_ids.size());
  for (auto& share : shares) {
    if (!share) return std::unexpected(share.error());
    std::move(share->begin(), share->end(), std::back_inserter(keys));
  }
  return keys;
}

}  // namespace tavrin::storage
