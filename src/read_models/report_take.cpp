#include "read_models/report_take.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "core/command_error.hpp"
#include "core/json_text.hpp"
#include "projection/projection_query.hpp"
#include "projection/projection_reads.hpp"
#include "projection/stepped_build.hpp"
#include "read_models/clip_timeline.hpp"
#include "read_models/creative_moments.hpp"

namespace tavrin::storage {

namespace {

namespace jt = schema_projection::json_text;

bool reads_content(const std::vector<std::string>& payload_types, const std::string& type) {
  return std::find(payload_types.begin(), payload_types.end(), type) != payload_types.end();
}

// A field of a compact list: `named` strings go once into the list's table and each row gives
// their place in it; a `nullable` field's null is a value (the key is there), any other null
// means the field is not set.
struct Field {
  std::string_view name;
  bool named = false;
  bool nullable = false;
};

// Records as one row of values per record under one list of field names, so a long take's
// thousands of control moves repeat neither their keys nor their track, device and parameter
// names. Rows are written as the records are read; only the distinct names are held besides.
class CompactList {
 public:
  explicit CompactList(std::size_t reserve) { rows_.reserve(reserve); }

  void begin_row() {
    if (!rows_.empty()) rows_ += ',';
    rows_ += '[';
    first_ = true;
  }
  void end_row() { rows_ += ']'; }

  void text(const std::string& value) {
    separate();
    jt::append_string(rows_, value);
  }
  void text(const std::optional<std::string>& value) {
    if (value) text(*value);
    else null();
  }
  void name(const std::string& value) {
    separate();
    auto it = index_.find(value);
    if (it == index_.end()) {
      it = index_.emplace(std::string(value), order_.size()).first;
      order_.push_back(it->first);
    }
    jt::append_number(rows_, static_cast<uint64_t>(it->second));
  }
  void name(const std::optional<std::string>& value) {
    if (value) name(*value);
    else null();
  }
  template <class T>
  void value(const T& v) {
    separate();
    jt::append(rows_, v);
  }

  // {"fields":[…],"named":[…],"nullable":[…],"strings":[…],"rows":[[…],…]}
  template <std::size_t N>
  void append_to(std::string& out, const std::array<Field, N>& fields) const {
    const auto names = [&](auto keep) {
      out += '[';
      bool first = true;
      for (const Field& f : fields) {
        if (!keep(f)) continue;
        if (!first) out += ',';
        first = false;
        jt::append_string(out, f.name);
      }
      out += ']';
    };
    out += "{\"fields\":";
    names([](const Field&) { return true; });
    out += ",\"named\":";
    names([](const Field& f) { return f.named; });
    out += ",\"nullable\":";
    names([](const Field& f) { return f.nullable; });
    out += ",\"strings\":[";
    for (std::size_t i = 0; i < order_.size(); ++i) {
      if (i) out += ',';
      jt::append_string(out, order_[i]);
    }
    out += "],\"rows\":[";
    out += rows_;
    out += "]}";
  }

  std::size_t size() const { return rows_.size(); }

 private:
  void null() {
    separate();
    rows_ += "null";
  }
  void separate() {
    if (!first_) rows_ += ',';
    first_ = false;
  }

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::string rows_;
  bool first_ = true;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
  std::vector<std::string_view> order_;  // the keys of index_ (their nodes stay put) by place
};

// Every event's row ends after action_cause unless the Report reads its type whole.
constexpr std::array<Field, 17> kEventFields{{
    {"id"}, {"type", true}, {"timestamp_ms"},
    // The Report tells "no action" (null) from "not said" (absent): the key is always there.
    {"action_id", false, true}, {"action_cause", true},
    {"title", true}, {"is_heartbeat"}, {"summary", true}, {"payload"}, {"track", true}, {"track_type", true},
    {"device", true}, {"parameter", true}, {"clip_name", true}, {"sample_name", true}, {"file_path", true},
    {"bpm"},
}};

void append_event(CompactList& rows, const SavedSessionEvent& e, const std::vector<std::string>& payload_types) {
  rows.begin_row();
  rows.text(e.id);
  rows.name(e.type);
  rows.value(e.timestamp_ms);
  rows.value(e.action_id);
  rows.name(e.action_cause);
  // Of the other types (knob turns, note edits and clip arrivals, told by their own records) the
  // Report reads only the action and counts the event: most of a long take stays this small.
  if (reads_content(payload_types, e.type)) {
    rows.name(e.title);
    rows.value(e.is_heartbeat);
    rows.name(e.summary);
    rows.text(e.payload);
    rows.name(e.track);
    rows.name(e.track_type);
    rows.name(e.device);
    rows.name(e.parameter);
    rows.name(e.clip_name);
    rows.name(e.sample_name);
    rows.name(e.file_path);
    rows.value(e.bpm);
  }
  rows.end_row();
}

// The fields of a control move the Report reads.
constexpr std::array<Field, 18> kChangeFields{{
    {"id"}, {"event_type", true}, {"parameter_id", true}, {"track_name", true}, {"track_id", true},
    {"device_id", true}, {"device_name", true}, {"parameter_name", true}, {"before_value"}, {"after_value"},
    {"before_value_percent"}, {"after_value_percent"}, {"unit", true}, {"before_display_value", true},
    {"after_display_value", true}, {"automation_start_position", true}, {"observed_arrangement_position", true},
    {"changed_at_ms"},
}};

void append_change(CompactList& rows, const schema_projection::ParameterChange& c) {
  rows.begin_row();
  rows.text(c.id);
  rows.name(c.event_type);
  rows.name(c.parameter_id);
  rows.name(c.track_name);
  rows.name(c.track_id);
  rows.name(c.device_id);
  rows.name(c.device_name);
  rows.name(c.parameter_name);
  rows.value(c.before_value);
  rows.value(c.after_value);
  rows.value(c.before_value_percent);
  rows.value(c.after_value_percent);
  rows.name(c.unit);
  rows.name(c.before_display_value);
  rows.name(c.after_display_value);
  rows.name(c.automation_start_position);
  rows.name(c.observed_arrangement_position);
  rows.value(c.changed_at_ms);
  rows.end_row();
}

// What the stored projection was built from: rebuilt (new time) whenever the take's history or
// its set links change, even when its list row stays the same.
std::expected<std::string, std::string> projection_mark(const StorageState& state, std::string_view session_id) {
  auto db = state.open_connection();
  if (!db) return std::unexpected(db.error());
  auto q = ProjectionQuery::prepare(
      *db, "SELECT event_count, max_event_id, built_at_ms FROM schema_projection_state WHERE session_id = ?1");
  if (!q) return std::unexpected(q.error());
  q->bind(1, session_id);
  auto row = q->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::string("none");
  auto count = q->i64(0);
  auto max_id = q->i64(1);
  auto built = q->i64(2);
  if (!count || !max_id || !built) return std::unexpected(std::string("Unreadable projection state"));
  return fmt::format("{}/{}/{}", *count, *max_id, *built);
}

// Each step fails with the code its own command gives, so the page names the same next step.
template <class T>
std::expected<T, std::string> step(std::expected<T, std::string> value, const char* code, const char* action) {
  if (!value) return std::unexpected(ctx(value.error(), code, action));
  return value;
}

// Everything but the moments, which close the object. Events and control moves go straight from
// their rows into the text, so a long take is never held as records too.
std::expected<std::string, std::string> take_text(const StorageState& state, const SavedSessionMetadata& row,
                                                  const std::vector<std::string>& payload_types) {
  const std::string_view session_id = row.id;
  // Room for the usual event and move, so the rows are seldom moved while they grow.
  CompactList events(row.event_count * 40);
  auto meta = read_session_events(state, session_id,
                                  [&](SavedSessionEvent&& e) { append_event(events, e, payload_types); });
  if (!meta) return std::unexpected(meta.error());
  auto schema = step(get_project_schema(state, session_id), "SCHEMA_READ", "Reading the session record");
  if (!schema) return std::unexpected(schema.error());
  CompactList changes(row.event_count * 70);
  auto moves = step(read_parameter_changes(state, session_id,
                                           [&](schema_projection::ParameterChange&& c) { append_change(changes, c); }),
                    "PARAMETER_CHANGES_READ", "Reading parameter changes");
  if (!moves) return std::unexpected(moves.error());
  auto note_edits = step(get_note_edits(state, session_id), "NOTE_EDITS_READ", "Reading MIDI note edits");
  if (!note_edits) return std::unexpected(note_edits.error());
  auto clip_events = step(get_timeline_clip_events(state, session_id), "CLIP_EVENTS_READ", "Reading clip changes");
  if (!clip_events) return std::unexpected(clip_events.error());

  std::string out = "{\"session\":";
  out += to_json_text(*meta);
  out.pop_back();  // the list row's closing brace: the events follow inside the same object
  out.reserve(out.size() + events.size() + changes.size() + 4096);
  out += ",\"events\":";
  events.append_to(out, kEventFields);
  out += "},\"schema\":";
  out += schema_projection::to_json_text(*schema);
  out += ",\"changes\":";
  changes.append_to(out, kChangeFields);
  out += ",\"note_edits\":";
  out += schema_projection::to_json_text(*note_edits);
  out += ",\"clip_events\":";
  out += schema_projection::to_json_text(*clip_events);
  return out;
}

}  // namespace

std::optional<std::string> ReportTakeCache::find(const std::string& take, const std::string& key) {
  std::lock_guard lock(lock_);
  auto it = entries_.find(take);
  if (it == entries_.end() || it->second.key != key) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second.order);
  return it->second.text;
}

void ReportTakeCache::store(const std::string& take, std::string key, std::string text) {
  std::lock_guard lock(lock_);
  if (auto it = entries_.find(take); it != entries_.end()) {
    bytes_ -= it->second.text.size();
    order_.erase(it->second.order);
    entries_.erase(it);
  }
  if (text.size() > budget_) return;
  bytes_ += text.size();
  order_.push_front(take);
  entries_.emplace(take, Entry{std::move(key), std::move(text), order_.begin()});
  while (bytes_ > budget_) {
    auto last = entries_.find(order_.back());
    bytes_ -= last->second.text.size();
    entries_.erase(last);
    order_.pop_back();
  }
}

std::size_t ReportTakeCache::bytes() const {
  std::lock_guard lock(lock_);
  return bytes_;
}

std::expected<std::string, std::string> load_report_take_text(Guarded<StorageState>& storage,
                                                              std::string_view session_id,
                                                              const std::vector<std::string>& payload_types,
                                                              ReportTakeCache& cache) {
  // Materialising writes in bounded steps of the write path; everything after it reads a
  // snapshot of its own, so a long take never holds what the capture writer needs for long.
  auto found = read_library(storage, [&](const StorageState& state) -> std::expected<void, std::string> {
    auto row = saved_session(state, session_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(fmt::format("Saved session not found: {}", session_id));
    return {};
  });
  if (!found) return std::unexpected(found.error());
  auto built = bring_projection_up_to_date(storage, session_id);
  if (!built) return std::unexpected(built.error());

  ReadLibrary reading(storage);
  const StorageState& state = reading.state;
  auto row = saved_session(state, session_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(fmt::format("Saved session not found: {}", session_id));
  auto mark = projection_mark(state, session_id);
  if (!mark) return std::unexpected(ctx(mark.error(), "SCHEMA_READ", "Reading the session record"));
  const std::string take = fmt::format("{}\n{}", state.db_path ? state.db_path->string() : "", session_id);
  std::string key = fmt::format("{}\n{}\n{}", to_json_text(**row), *mark, fmt::join(payload_types, ","));
  std::optional<std::string> cached = cache.find(take, key);
  if (!cached) {
    auto read = take_text(state, **row, payload_types);
    if (!read) return std::unexpected(read.error());
    cache.store(take, std::move(key), *read);
    cached = std::move(*read);
  }
  auto moments = list_creative_moments(state, session_id);
  if (!moments) return std::unexpected(ctx(moments.error(), "MOMENTS_LIST", "Reading moments"));

  std::string text = std::move(*cached);
  text += ",\"moments\":";
  text += schema_projection::to_json_text(*moments);
  text += '}';
  return text;
}

}  // namespace tavrin::storage
