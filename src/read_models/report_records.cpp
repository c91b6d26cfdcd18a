#include "read_models/report_records.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/event_range.hpp"
#include "capture/library_access.hpp"
#include "capture/take_reader.hpp"
#include "core/json_text.hpp"
#include "core/utf8.hpp"
#include "projection/projection_ids.hpp"
#include "projection/projection_reads.hpp"
#include "projection/stepped_build.hpp"
#include "projection/time_parts.hpp"
#include "read_models/built_mark.hpp"
#include "read_models/clip_timeline.hpp"
#include "read_models/creative_moments.hpp"
#include "read_models/report/report_text.hpp"
#include "read_models/take_counts.hpp"
#include "read_models/take_page.hpp"

namespace tavrin::storage {
namespace {

namespace jt = schema_projection::json_text;
using report::Number;
using report::StoredString;
using report::StoredText;
using report::Text;
using report::TextPool;

// A stored text as the reply's reader gets it back: the reply's writer replaces bytes that are not
// UTF-8, so those few texts take the same way through its writer and back.
std::string text(std::string&& s) {
  if (utf8::is_valid(s)) return std::move(s);
  std::string quoted;
  jt::append_string(quoted, s);
  return nlohmann::json::parse(quoted).get<std::string>();
}
std::string text(std::string_view s) { return text(std::string(s)); }
Text text(std::optional<std::string>&& s) {
  if (!s) return std::nullopt;
  return text(std::move(*s));
}

// The same, kept in the read's pool: once per take for a text that repeats across its records
// (names, ids of tracks and devices, types, units), appended for one of a record's own (ids,
// summaries, payloads).
enum class Kept { repeated, unique };
StoredText kept(TextPool& pool, Kept how, std::string_view s) {
  if (!utf8::is_valid(s)) {
    const std::string replaced = text(s);
    return how == Kept::repeated ? pool.repeated(replaced) : pool.unique(replaced);
  }
  return how == Kept::repeated ? pool.repeated(s) : pool.unique(s);
}
StoredText kept(TextPool& pool, Kept how, const std::optional<std::string>& s) {
  return s ? kept(pool, how, std::string_view(*s)) : StoredText();
}
StoredText repeated(TextPool& pool, const auto& s) { return kept(pool, Kept::repeated, s); }
StoredText unique(TextPool& pool, const auto& s) { return kept(pool, Kept::unique, s); }
StoredString repeated_string(TextPool& pool, std::string_view s) {
  return StoredString::viewing(*kept(pool, Kept::repeated, s));
}
StoredString unique_string(TextPool& pool, std::string_view s) {
  return StoredString::viewing(*kept(pool, Kept::unique, s));
}

// The fields whose text mostly repeats from one record to the next, each compared with its last
// text before the pool's look-up (numbers of `TextPool::last`).
enum Field : std::size_t {
  ACTION_CAUSE,
  EVENT_TYPE,
  MOVE_TYPE,
  PARAMETER_ID,
  TRACK_NAME,
  TRACK_ID,
  DEVICE_ID,
  DEVICE_NAME,
  PARAMETER_NAME,
  UNIT,
  BEFORE_DISPLAY,
  AFTER_DISPLAY,
  AUTOMATION_START,
  ARRANGEMENT_POSITION,
  FIELD_COUNT
};
static_assert(FIELD_COUNT <= TextPool::FIELDS);

StoredText repeated(TextPool& pool, Field field, std::string_view s) {
  if (auto hit = pool.last(field, s)) return *hit;
  const StoredText k = kept(pool, Kept::repeated, s);
  pool.remember(field, k);
  return k;
}
StoredText repeated(TextPool& pool, Field field, const std::optional<std::string_view>& s) {
  return s ? repeated(pool, field, *s) : StoredText();
}
StoredString repeated_string(TextPool& pool, Field field, std::string_view s) {
  return StoredString::viewing(*repeated(pool, field, s));
}

// Numbers as the reply carries them: a value that is not finite is written as null.
Number number(const std::optional<double>& n) {
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return *n;
}
template <class Integer>
Number number(const std::optional<Integer>& n) {
  if (!n) return std::nullopt;
  return static_cast<double>(*n);
}

// A value as the reply's reader writes it back (the script's JSON.stringify of what it parsed).
void stringify(std::string& out, double n) { out += std::isfinite(n) ? report::number_text(n) : "null"; }
void stringify(std::string& out, const std::optional<double>& n) {
  if (n) stringify(out, *n);
  else out += "null";
}

// The notes of a note edit as the parser keeps them: only compared, so their text must be the one
// the reply's round trip gives (integers and doubles printed as the script prints numbers).
std::string notes_text(const std::vector<schema_projection::MidiNoteSnapshot>& notes) {
  std::string out = "[";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const auto& n = notes[i];
    if (i) out += ',';
    out += "{\"note_id\":";
    stringify(out, number(n.note_id));
    out += ",\"pitch\":";
    stringify(out, static_cast<double>(n.pitch));
    out += ",\"start_time\":";
    stringify(out, n.start_time);
    out += ",\"duration\":";
    stringify(out, n.duration);
    out += ",\"velocity\":";
    stringify(out, n.velocity);
    out += ",\"mute\":";
    out += n.mute ? "true" : "false";
    out += ",\"probability\":";
    stringify(out, n.probability);
    out += ",\"velocity_deviation\":";
    stringify(out, n.velocity_deviation);
    out += ",\"release_velocity\":";
    stringify(out, n.release_velocity);
    out += '}';
  }
  out += ']';
  return out;
}

bool reads_content(const std::vector<std::string>& payload_types, std::string_view type) {
  return std::find(payload_types.begin(), payload_types.end(), type) != payload_types.end();
}

// Events kept as they are read, with the take's counts of them and the first and last of them in
// (time, id) order, which is the order they come in; their texts kept in `pool`.
class EventRecords {
 public:
  EventRecords(std::vector<report::StoredEvent>& out, const std::vector<std::string>& payload_types, TextPool& pool)
      : out_(out), payload_types_(payload_types), pool_(pool), last_reads_(storage::reads_content(payload_types, "")) {}

  // Of most rows only the head is read: the whole event (and its payload) only for the types whose
  // content the Report reads.
  void add(const EventRow& row) {
    if (failed_) return;
    auto& e = out_.emplace_back();
    e.timestamp_ms = static_cast<double>(row.timestamp_ms());
    e.has_action_field = true;  // the reply always names the action, null when none
    e.action_id = number(row.action_id());
    e.action_cause = repeated(pool_, ACTION_CAUSE, row.action_cause());
    if (reads_content(row.type())) {
      auto whole = row.event();
      if (!whole) {
        failed_ = whole.error();
        return;
      }
      e.id = unique_string(pool_, whole->id);
      e.type = repeated_string(pool_, whole->type);
      content(e, *whole);
    } else {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, row.id()).ptr;
      e.id = unique_string(pool_, std::string_view(digits, end));
      e.type = repeated_string(pool_, EVENT_TYPE, row.type());
    }
    counts_.add(row);
  }

  // An event read whole (what came after a cursor), kept as the reply writes and reads it back.
  void add(SavedSessionEvent&& whole) {
    counts_.add(whole);
    auto& e = out_.emplace_back();
    e.timestamp_ms = static_cast<double>(whole.timestamp_ms);
    e.has_action_field = true;
    e.action_id = number(whole.action_id);
    e.action_cause = repeated(pool_, whole.action_cause);
    e.id = unique_string(pool_, whole.id);
    e.type = repeated_string(pool_, whole.type);
    if (reads_content(e.type)) content(e, whole);
  }

  const TakeCounts& counts() const { return counts_; }
  // The first row that could not be read whole.
  const std::optional<std::string>& failed() const { return failed_; }

 private:
  void content(report::StoredEvent& e, const SavedSessionEvent& whole) {
    e.is_heartbeat = whole.is_heartbeat;
    report::EventContent c;
    c.title = repeated(pool_, std::string_view(whole.title));
    c.summary = unique(pool_, whole.summary);
    c.payload = unique(pool_, whole.payload);
    c.track = repeated(pool_, whole.track);
    c.track_type = repeated(pool_, whole.track_type);
    c.device = repeated(pool_, whole.device);
    c.parameter = repeated(pool_, whole.parameter);
    c.clip_name = repeated(pool_, whole.clip_name);
    c.sample_name = repeated(pool_, whole.sample_name);
    c.file_path = repeated(pool_, whole.file_path);
    c.bpm = number(whole.bpm);
    e.set_content(c, pool_);
  }

  // Whether the Report reads the content of events of `type`: asked again of the last type first,
  // as a take's events mostly come in runs of one type.
  bool reads_content(std::string_view type) {
    if (type != last_type_) {
      last_type_.assign(type);
      last_reads_ = storage::reads_content(payload_types_, type);
    }
    return last_reads_;
  }

  std::vector<report::StoredEvent>& out_;
  const std::vector<std::string>& payload_types_;
  TextPool& pool_;
  std::string last_type_;  // the type asked of last, and its answer
  bool last_reads_ = false;
  TakeCounts counts_;
  std::optional<std::string> failed_;
};

// The take's list row with the counts of the events read.
std::expected<report::TakeRecord, std::string> take_record(SavedSessionMetadata&& row, const TakeCounts& counts,
                                                           const std::optional<std::string>& failed) {
  if (failed) return std::unexpected("Failed to collect saved session events: " + *failed);
  report::TakeRecord take;
  take.id = text(std::move(row.id));
  take.name = text(std::move(row.name));
  take.display_name = text(std::move(row.display_name));
  take.take_origin = text(std::move(row.take_origin));
  take.started_at_ms = static_cast<double>(row.started_at_ms);
  take.ended_at_ms = number(row.ended_at_ms);
  take.last_updated_at_ms = static_cast<double>(row.last_updated_at_ms);
  take.event_count = static_cast<double>(counts.events);
  take.creative_event_count = static_cast<double>(counts.creative);
  take.heartbeat_count = static_cast<double>(counts.heartbeats);
  return take;
}

// A control move with the fields the reply carries (not whether it is quantized, nor its set ids),
// filled in place: a long take's moves are most of its records, and each move of one costs.
void fill_change(report::ParameterChange& r, const ParameterChangeRow& c, TextPool& pool) {
  r.id = unique_string(pool, c.id);
  r.event_type = repeated_string(pool, MOVE_TYPE, c.event_type);
  report::ControlNames names;
  names.parameter_id = repeated(pool, PARAMETER_ID, c.parameter_id);
  names.track_name = repeated(pool, TRACK_NAME, c.track_name);
  names.track_id = repeated(pool, TRACK_ID, c.track_id);
  names.device_id = repeated(pool, DEVICE_ID, c.device_id);
  names.device_name = repeated(pool, DEVICE_NAME, c.device_name);
  names.parameter_name = repeated(pool, PARAMETER_NAME, c.parameter_name);
  names.unit = repeated(pool, UNIT, c.unit);
  r.set_control(names, pool);
  r.before_value = number(c.before_value);
  r.after_value = number(c.after_value);
  r.before_value_percent = number(c.before_value_percent);
  r.after_value_percent = number(c.after_value_percent);
  r.before_display_value = repeated(pool, BEFORE_DISPLAY, c.before_display_value);
  r.after_display_value = repeated(pool, AFTER_DISPLAY, c.after_display_value);
  report::MoveExtras extras;
  extras.automation_start_position = repeated(pool, AUTOMATION_START, c.automation_start_position);
  extras.observed_arrangement_position = repeated(pool, ARRANGEMENT_POSITION, c.observed_arrangement_position);
  r.set_extras(extras, pool);
  r.changed_at_ms = static_cast<double>(c.changed_at_ms);
}

// The layout as the parser reads it: tracks and their devices (with their Live ids, classes and
// roles), read without the devices' controls.
report::ProjectSchema schema_record(schema_projection::ProjectSchema&& s) {
  report::ProjectSchema r;
  r.tracks.reserve(s.tracks.size());
  for (auto& t : s.tracks) {
    auto& track = r.tracks.emplace_back();
    track.id = text(std::move(t.id));
    track.ableton_id = text(std::move(t.ableton_id));
    track.name = text(std::move(t.name));
    track.number = static_cast<double>(t.number);
    track.type = std::string(schema_projection::to_string(t.type));
    track.devices.reserve(t.devices.size());
    for (auto& d : t.devices) {
      auto& device = track.devices.emplace_back();
      device.id = text(std::move(d.id));
      device.name = text(std::move(d.name));
      device.ableton_id = text(std::move(d.ableton_id));
      device.class_name = text(std::move(d.class_name));
      device.role = std::string(schema_projection::to_string(d.role));
    }
  }
  r.signature_numerator = number(s.signature_numerator);
  r.signature_denominator = number(s.signature_denominator);
  r.meter_changed = s.meter_changed;
  return r;
}

report::NoteEdit note_edit_record(const schema_projection::NoteEdit& e, TextPool& pool) {
  report::NoteEdit r;
  r.id = unique_string(pool, e.id);
  r.track_name = repeated(pool, e.track_name);
  r.track_id = repeated(pool, e.track_id);
  r.clip_name = repeated(pool, e.clip_name);
  r.clip_id = repeated(pool, e.clip_id);
  r.change_kind = repeated(pool, e.change_kind);
  r.note_count = number(e.note_count);
  r.previous_note_count = number(e.previous_note_count);
  r.pitch_min = number(e.pitch_min);
  r.pitch_max = number(e.pitch_max);
  r.previous_pitch_min = number(e.previous_pitch_min);
  r.previous_pitch_max = number(e.previous_pitch_max);
  r.pitch_range = repeated(pool, e.pitch_range);
  r.previous_pitch_range = repeated(pool, e.previous_pitch_range);
  r.midi_notes_json = pool.unique(notes_text(e.midi_notes));
  r.summary = unique(pool, e.summary);
  r.observed_arrangement_position = repeated(pool, e.observed_arrangement_position);
  r.changed_at_ms = static_cast<double>(e.changed_at_ms);
  return r;
}

report::ClipEvent clip_event_record(const schema_projection::TimelineClipEvent& e, TextPool& pool) {
  report::ClipEvent r;
  r.id = unique_string(pool, e.id);
  r.event_type = repeated_string(pool, e.event_type);
  r.track_name = repeated(pool, e.track_name);
  r.track_id = repeated(pool, e.track_id);
  r.clip_name = repeated(pool, e.clip_name);
  r.sample_name = repeated(pool, e.sample_name);
  r.observed_arrangement_position = repeated(pool, e.observed_arrangement_position);
  r.arrangement_start_beats = number(e.arrangement_start_beats);
  r.arrangement_end_beats = number(e.arrangement_end_beats);
  r.changed_at_ms = static_cast<double>(e.changed_at_ms);
  return r;
}

report::Moment moment_record(schema_projection::CreativeMoment&& m) {
  report::Moment r;
  r.id = text(std::move(m.id));
  r.title = text(std::move(m.title));
  r.type = text(std::move(m.type));
  r.timeline_start_ms = number(m.timeline_start_ms);
  r.note = text(std::move(m.note));
  r.confidence = text(std::move(m.confidence));
  r.created_at_ms = static_cast<double>(m.created_at_ms);
  r.targets.reserve(m.targets.size());
  for (auto& t : m.targets) r.targets.push_back({text(std::move(t.target_type)), text(std::move(t.target_id))});
  return r;
}

// Moments change without a new event: their fingerprint is that of their reply text.
uint64_t moments_fingerprint(const std::vector<schema_projection::CreativeMoment>& moments) {
  return std::hash<std::string>{}(schema_projection::to_json_text(moments));
}

// Threads that read parts of long takes beside the read slots' own: a take's read borrows a few of
// them, or none while other reads hold them (its parts are then read on its own thread in turn),
// so the library's readers stay bounded whatever reads at once.
constexpr std::ptrdiff_t PART_HELPERS = MOST_TIME_PARTS - 1;
std::counting_semaphore<PART_HELPERS>& part_helpers() {
  static std::counting_semaphore<PART_HELPERS> free(PART_HELPERS);
  return free;
}

// Calls `read(i)` for every i in [0, reads), on this thread and the helpers it can borrow; only this
// thread gives way to capture (before each of its reads), as the read's other steps do.
template <class Read>
void read_at_once(std::size_t reads, const GiveWay& way, Read&& read) {
  std::atomic<std::size_t> next = 0;
  std::mutex thrown_lock;
  std::exception_ptr thrown;
  auto work = [&](bool own) {
    for (std::size_t i; (i = next++) < reads;) {
      if (own) give_way(way);
      try {
        read(i);
      } catch (...) {
        std::lock_guard lock(thrown_lock);
        if (!thrown) thrown = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t n = 1; n < reads && n <= PART_HELPERS && part_helpers().try_acquire(); ++n) {
      try {
        helpers.emplace_back([&] {
          work(false);
          part_helpers().release();
        });
      } catch (...) {
        part_helpers().release();
        break;
      }
    }
    work(true);
  }
  if (thrown) std::rethrow_exception(thrown);
}

// One part of a whole take's time: its events (with their counts) and its moves, each read on a
// connection of its own.
struct TakePart {
  std::vector<report::StoredEvent> events;
  std::vector<report::ParameterChange> changes;
  // Their texts: events and moves are read on threads of their own.
  std::shared_ptr<TextPool> event_texts = std::make_shared<TextPool>();
  std::shared_ptr<TextPool> move_texts = std::make_shared<TextPool>();
  TakeCounts counts;
  std::optional<std::string> failed;  // a row that could not be read whole
  std::expected<SavedSessionMetadata, std::string> rows = std::unexpected(std::string());
  std::expected<void, std::string> moves;
};

// The events of a part: those of its time among the events the projection was built from.
EventRange events_of(const TimePart& part, int64_t through_id) {
  constexpr int64_t LEAST = std::numeric_limits<int64_t>::min(), MOST = std::numeric_limits<int64_t>::max();
  return EventRange{part.after_ms.value_or(LEAST), part.after_ms ? MOST : LEAST, part.up_to_ms.value_or(MOST), MOST,
                    through_id};
}

// The moves of a part, bounded on both sides so that the time index walks no other take's: a move
// is stamped at its event's time, or 0 for a time below it, so within [max(0, first), max(0, last)].
TimePart moves_of(const TimePart& part, const TakeTimes& times) {
  return TimePart{part.after_ms ? part.after_ms : std::max<int64_t>(0, times.first_ms) - 1,
                  part.up_to_ms ? part.up_to_ms : std::max<int64_t>(0, times.last_ms)};
}

// A part's events (`time` none: the whole take's, as its reply text reads them).
void read_part_events(const StorageState& state, std::string_view session_id,
                      const std::vector<std::string>& payload_types, const BuiltMark& built,
                      const std::optional<TimePart>& time, std::size_t room, TakePart& part) {
  part.events.reserve(room);
  EventRecords reader(part.events, payload_types, *part.event_texts);
  auto each = [&](const EventRow& e) {
    if (e.id() <= built.max_event_id) reader.add(e);
  };
  part.rows = time ? read_session_rows_in(state, session_id, events_of(*time, built.max_event_id), each)
                   : read_session_rows(state, session_id, each);
  part.counts = reader.counts();
  part.failed = reader.failed();
}

// A part's moves (`time` none: the whole take's).
void read_part_moves(const StorageState& state, std::string_view session_id, const BuiltMark& built,
                     const std::optional<TimePart>& time, const TakeTimes& times, std::size_t room, TakePart& part) {
  part.changes.reserve(room);
  auto keep = [&](const ParameterChangeRow& c) {
    if (source_event_id(c.id).value_or(0) <= built.max_event_id) fill_change(part.changes.emplace_back(), c, *part.move_texts);
  };
  const std::optional<TimePart> moves = time ? std::optional(moves_of(*time, times)) : std::nullopt;
  part.moves = read_parameter_change_rows(state, session_id, moves ? &*moves : nullptr, keep);
}

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  from = std::vector<T>();  // its memory goes back before the next is added
}

// The whole take's events and moves, a long take's in parts of its time at once, joined in time
// order; failures as one read in order gives them (the events' before their moves').
using NoteEdits = std::vector<schema_projection::NoteEdit>;
using ClipEvents = std::vector<schema_projection::TimelineClipEvent>;
struct WholeTake {
  report::TakeRecord take;
  std::vector<report::StoredEvent> events;
  std::expected<std::vector<report::ParameterChange>, std::string> changes;
  report::TextPools texts;  // those of its events and moves
  TakeCounts counts;
  // A long take's note edits and clip events, read beside its parts over every event the projection
  // was built from (which are the events read, first to last).
  std::optional<std::expected<NoteEdits, std::string>> note_edits;
  std::optional<std::expected<ClipEvents, std::string>> clip_events;
};
std::expected<WholeTake, std::string> read_whole_take(const StorageState& state, std::string_view session_id,
                                                      const std::vector<std::string>& payload_types,
                                                      const BuiltMark& built, std::size_t listed_events,
                                                      const GiveWay& way) {
  TakeTimes times;
  std::vector<TimePart> split(1);
  if (built.events >= SPLIT_TIME_FROM) {
    auto db = state.open_connection();
    if (!db) return std::unexpected(db.error());
    auto found = take_time_parts(*db, session_id, built.events, &times);
    if (!found) return std::unexpected(found.error());
    split = std::move(*found);
  }
  const std::size_t count = split.size();
  std::vector<TakePart> parts(count);
  // The first part makes room for the whole take (a move per event: most of a long take are knob
  // turns), so that the later ones are added to it without moving it; room never written to is
  // never given memory.
  const auto room = static_cast<std::size_t>(std::max<int64_t>(built.events, 0));
  auto event_room = [&](std::size_t i) { return i == 0 ? std::max(listed_events, room) : room / count + 1; };
  auto move_room = [&](std::size_t i) { return i == 0 ? room : room / count + 1; };
  WholeTake whole;
  if (count == 1) {
    read_part_events(state, session_id, payload_types, built, std::nullopt, event_room(0), parts[0]);
    if (parts[0].rows && !parts[0].failed)
      read_part_moves(state, session_id, built, std::nullopt, times, move_room(0), parts[0]);
  } else {
    // Each part's moves, then each part's events, then the note edits and the clip events (each a
    // walk of the take's events): the longest reads first, so that the threads end together.
    constexpr int64_t LEAST = std::numeric_limits<int64_t>::min(), MOST = std::numeric_limits<int64_t>::max();
    const EventRange every{LEAST, LEAST, MOST, MOST, built.max_event_id};
    read_at_once(2 * count + 2, way, [&](std::size_t i) {
      if (i < count) read_part_moves(state, session_id, built, split[i], times, move_room(i), parts[i]);
      else if (i < 2 * count)
        read_part_events(state, session_id, payload_types, built, split[i - count], event_room(i - count),
                         parts[i - count]);
      else if (i == 2 * count) whole.note_edits = get_note_edits_in(state, session_id, every);
      else whole.clip_events = get_timeline_clip_events_in(state, session_id, every);
    });
  }
  for (auto& part : parts)
    if (!part.rows) return std::unexpected(part.rows.error());
  std::optional<std::string> failed;
  for (auto& part : parts) {
    if (!failed) failed = part.failed;
    whole.counts.then(part.counts);
  }
  auto take = take_record(std::move(*parts.front().rows), whole.counts, failed);
  if (!take) return std::unexpected(take.error());
  whole.take = std::move(*take);
  for (auto& part : parts) {
    part.event_texts->seal();
    part.move_texts->seal();
    whole.texts.push_back(std::move(part.event_texts));
    whole.texts.push_back(std::move(part.move_texts));
  }
  whole.events = std::move(parts.front().events);
  for (std::size_t i = 1; i < count; ++i) append(whole.events, std::move(parts[i].events));
  for (auto& part : parts)
    if (!part.moves) {
      whole.changes = std::unexpected(part.moves.error());
      return whole;
    }
  whole.changes = std::move(parts.front().changes);
  for (std::size_t i = 1; i < count; ++i) append(*whole.changes, std::move(parts[i].changes));
  return whole;
}

// The take's records (the whole take, or what was stored after `after`), in the order of the
// reply's reads so that a failure names the same read; none while another build of the take is
// under way. Only the events the projection was built from are read, so each comes with its
// records.
std::expected<std::optional<TakeRecords>, std::string> read_records(Guarded<StorageState>& storage,
                                                                    std::string_view session_id,
                                                                    const std::vector<std::string>& payload_types,
                                                                    const std::optional<TakeCursor>& after,
                                                                    const GiveWay& way) {
  ReadLibrary reading(storage);
  const StorageState& state = reading.state;
  auto listed = row_and_mark(state, session_id);
  if (!listed) return std::unexpected(listed.error());
  if (!listed->built) return std::optional<TakeRecords>();
  const BuiltMark& built = *listed->built;
  SavedSessionMetadata& row = listed->row;

  TakeRecords out;
  out.key.records = take_records_key(row, built, payload_types);
  out.total = static_cast<uint64_t>(built.events);
  report::CaptureRecord& record = out.record;
  // The texts of what is read below (a whole take's events and moves are in pools of their parts').
  auto texts = std::make_shared<TextPool>();
  std::optional<EventRange> range;
  std::expected<void, std::string> moves;
  std::optional<std::expected<NoteEdits, std::string>> read_note_edits;
  std::optional<std::expected<ClipEvents, std::string>> read_clip_events;
  if (!after) {
    auto whole = read_whole_take(state, session_id, payload_types, built, row.event_count, way);
    if (!whole) return std::unexpected(whole.error());
    const TakeCounts& counts = whole->counts;
    if (counts.first)
      range = EventRange{counts.first->timestamp_ms, std::numeric_limits<int64_t>::min(), counts.last->timestamp_ms,
                         counts.last->id, built.max_event_id};
    out.last = counts.last;
    record.session = std::move(whole->take);
    record.session.events = std::move(whole->events);
    record.texts = std::move(whole->texts);
    if (whole->changes) record.changes = std::move(*whole->changes);
    else moves = std::unexpected(whole->changes.error());
    if (range) {
      read_note_edits = std::move(whole->note_edits);
      read_clip_events = std::move(whole->clip_events);
    }
  } else {
    constexpr int64_t END = std::numeric_limits<int64_t>::max();
    range = EventRange{after->timestamp_ms, after->id, END, END, built.max_event_id};
    std::vector<report::StoredEvent> events;
    EventRecords reader(events, payload_types, *texts);
    auto meta = read_session_events_in(state, session_id, *range,
                                       [&](SavedSessionEvent&& e) { reader.add(std::move(e)); });
    if (!meta) return std::unexpected(meta.error());
    // The list row as it stands, its counts those of the events that came.
    out.last = reader.counts().last.value_or(*after);
    auto take = take_record(std::move(row), reader.counts(), reader.failed());
    if (!take) return std::unexpected(take.error());
    record.session = std::move(*take);
    record.session.events = std::move(events);
    moves = read_parameter_change_rows_in(state, session_id, *range, [&](const ParameterChangeRow& c) {
      fill_change(record.changes.emplace_back(), c, *texts);
    });
  }

  auto schema = step(get_project_schema(state, session_id, SchemaDetail::TracksAndDevices), "SCHEMA_READ",
                     "Reading the session record");
  if (!moves) return std::unexpected(ctx(moves.error(), "PARAMETER_CHANGES_READ", "Reading parameter changes"));
  if (!schema) return std::unexpected(schema.error());
  record.schema = schema_record(std::move(*schema));
  // Note edits and clip events come from the events themselves: read over the same events, found
  // by their time.
  auto note_edits = step(!range             ? NoteEdits{}
                         : read_note_edits ? std::move(*read_note_edits)
                                           : get_note_edits_in(state, session_id, *range),
                         "NOTE_EDITS_READ", "Reading MIDI note edits");
  if (!note_edits) return std::unexpected(note_edits.error());
  auto clip_events = step(!range              ? ClipEvents{}
                          : read_clip_events ? std::move(*read_clip_events)
                                             : get_timeline_clip_events_in(state, session_id, *range),
                          "CLIP_EVENTS_READ", "Reading clip changes");
  if (!clip_events) return std::unexpected(clip_events.error());
  record.note_edits.reserve(note_edits->size());
  for (const auto& e : *note_edits) record.note_edits.push_back(note_edit_record(e, *texts));
  record.clip_events.reserve(clip_events->size());
  for (const auto& e : *clip_events) record.clip_events.push_back(clip_event_record(e, *texts));
  texts->seal();
  record.texts.push_back(std::move(texts));

  auto moments = step(list_creative_moments(state, session_id), "MOMENTS_LIST", "Reading moments");
  if (!moments) return std::unexpected(moments.error());
  out.key.moments = moments_fingerprint(*moments);
  record.moments.reserve(moments->size());
  for (auto& m : *moments) record.moments.push_back(moment_record(std::move(m)));
  return out;
}

}  // namespace

std::expected<TakeRecords, std::string> read_capture_record(Guarded<StorageState>& storage, std::string_view session_id,
                                                            const std::vector<std::string>& payload_types,
                                                            const GiveWay& way, std::optional<TakeCursor> after) {
  // The materialising read is shared with the take's reply text, which hands back text: the records
  // wait beside it and the text stays empty.
  std::optional<TakeRecords> read;
  auto done = read_built_take(storage, session_id, way, [&]() -> std::expected<std::optional<std::string>, std::string> {
    auto records = read_records(storage, session_id, payload_types, after, way);
    if (!records) return std::unexpected(records.error());
    if (!*records) return std::nullopt;
    read = std::move(**records);
    return std::string();
  });
  if (!done) return std::unexpected(done.error());
  return std::move(*read);
}

}  // namespace tavrin::storage
