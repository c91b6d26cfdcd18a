#include "read_models/report/activities.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/fresh_pages.hpp"
#include "read_models/report/report_text.hpp"

namespace tavrin::report {

std::string_view activity_kind_name(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::move: return "move";
    case ActivityKind::midi: return "midi";
    case ActivityKind::clip: return "clip";
    case ActivityKind::memory: return "memory";
    case ActivityKind::moment: return "moment";
  }
  return "move";
}

bool hands_on(const Activity& a) {
  return a.kind == ActivityKind::move || a.kind == ActivityKind::midi || a.kind == ActivityKind::clip;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- action filter --------------------------------------------------------------------------

// The events that carry an action, by id: a record finds its action through the event it came from.
// Ids are the core's row numbers: a plain decimal id of up to nine digits is found by its number
// (in a list from the lowest when the take's ids lie close together), so a record's id is looked up
// without cutting its digits out into a string; any other id by its text.
struct EventsById {
  int64_t lowest = 0;
  bool dense = false;
  std::vector<const StoredEvent*> by_offset;
  std::unordered_map<int64_t, const StoredEvent*> by_number;
  std::unordered_map<std::string_view, const StoredEvent*> by_text;
};

// The number a run of digits stands for when it is written plainly (no leading zero, nine digits at
// most), else -1.
int64_t plain_number(std::string_view text) {
  if (text.empty() || text.size() > 9 || (text[0] == '0' && text.size() > 1)) return -1;
  int64_t n = 0;
  for (char c : text) {
    if (!is_digit(c)) return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

EventsById events_by_id(const std::vector<StoredEvent>& events) {
  EventsById out;
  std::vector<int64_t> numbers(events.size(), -1);
  int64_t lowest = std::numeric_limits<int64_t>::max();
  int64_t highest = std::numeric_limits<int64_t>::min();
  int64_t counted = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const StoredEvent& e = events[i];
    if (!e.has_action_field) continue;
    const int64_t n = plain_number(e.id);
    numbers[i] = n;
    if (n < 0) {
      out.by_text[e.id] = &e;
    } else {
      ++counted;
      lowest = std::min(lowest, n);
      highest = std::max(highest, n);
    }
  }
  out.dense = counted > 0 && highest - lowest < 2 * counted + 1'024;
  if (out.dense) {
    out.lowest = lowest;
    out.by_offset.assign(static_cast<std::size_t>(highest - lowest + 1), nullptr);
  }
  // In event order, so of two events with one id the later is found, as with the text.
  for (std::size_t i = 0; i < events.size(); ++i) {
    const int64_t n = numbers[i];
    if (n < 0) continue;
    if (out.dense) out.by_offset[static_cast<std::size_t>(n - lowest)] = &events[i];
    else out.by_number[n] = &events[i];
  }
  return out;
}

// The event a record came from: the one whose id is the run of digits that ends the record's id.
const StoredEvent* source_event(const EventsById& events, std::string_view id) {
  std::size_t start = id.size();
  while (start > 0 && is_digit(id[start - 1])) --start;
  if (start == id.size()) return nullptr;
  const std::string_view digits = id.substr(start);
  const int64_t n = plain_number(digits);
  if (n < 0) {
    auto it = events.by_text.find(digits);
    return it == events.by_text.end() ? nullptr : it->second;
  }
  if (!events.dense) {
    auto it = events.by_number.find(n);
    return it == events.by_number.end() ? nullptr : it->second;
  }
  const int64_t at = n - events.lowest;
  return at >= 0 && at < static_cast<int64_t>(events.by_offset.size()) ? events.by_offset[static_cast<std::size_t>(at)]
                                                                       : nullptr;
}

// Whether the filter keeps a record, and then its event's action (none when it has none).
struct Admission {
  bool kept = false;
  Number action_id;
};

Admission action_of(const EventsById& events, std::string_view id, bool keep_without_action) {
  const StoredEvent* e = source_event(events, id);
  if (e == nullptr) return {true, {}};
  if (!e->action_id) return {keep_without_action, {}};
  if (e->action_cause == "set_load") return {};
  return {true, e->action_id};
}

// ---- cancelled pairs and repeated note edits --------------------------------------------------

bool is_added_clip(std::string_view type) {
  return type == "sample_added" || type == "audio_clip_added" || type == "midi_clip_created" || type == "clip_created";
}

bool is_span_edit(std::string_view type) { return type == "clip_moved" || type == "clip_resized"; }

std::string track_key(const Text& id, const Text& name) {
  if (Text i = named(id)) return "id:" + *i;
  return "name:" + lower(named(name));
}

bool near(const Number& a, const Number& b) { return finite(a) && finite(b) && std::abs(*a - *b) <= 0.01; }

Number clip_number(const MemoryEvent& m, Number MemoryClip::* field) { return m.clip ? (*m.clip).*field : Number{}; }

const Text& clip_id(const MemoryEvent& m) {
  static const Text none;
  return m.clip ? m.clip->id : none;
}

// Index of the first event at or after `at` in a time-sorted list.
std::size_t first_at_or_after(const std::vector<MemoryEvent>& list, double at) {
  std::size_t lo = 0;
  std::size_t hi = list.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) >> 1;
    if (list[mid].at_ms < at) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// What cancels out, by index into the take's clip events and memory lines.
struct Cancelled {
  std::vector<char> clips;
  std::vector<char> memory;
};

// A clip added and deleted again at once, or moved and moved straight back, leaves nothing to report.
Cancelled drop_cancelled(const std::vector<ClipEvent>& clips, const std::vector<MemoryEvent>& memory) {
  Cancelled gone{std::vector<char>(clips.size(), 0), std::vector<char>(memory.size(), 0)};
  for (std::size_t ci = 0; ci < clips.size(); ++ci) {
    const ClipEvent& c = clips[ci];
    if (!is_added_clip(c.event_type)) continue;
    const std::string key = track_key(c.track_id, c.track_name);
    for (std::size_t i = first_at_or_after(memory, c.changed_at_ms);
         i < memory.size() && memory[i].at_ms - c.changed_at_ms <= 5'000; ++i) {
      const MemoryEvent& m = memory[i];
      if (m.event_type == "clip_deleted" && !gone.memory[i] && track_key(m.track_id, m.track_name) == key &&
          near(clip_number(m, &MemoryClip::start_beats), c.arrangement_start_beats) &&
          near(clip_number(m, &MemoryClip::end_beats), c.arrangement_end_beats)) {
        gone.memory[i] = 1;
        gone.clips[ci] = 1;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < memory.size(); ++i) {
    const MemoryEvent& a = memory[i];
    if (!is_span_edit(a.event_type) || gone.memory[i]) continue;
    for (std::size_t j = i + 1; j < memory.size(); ++j) {
      const MemoryEvent& b = memory[j];
      if (b.at_ms - a.at_ms > 10'000) break;
      if (!is_span_edit(b.event_type) || gone.memory[j] || b.at_ms < a.at_ms) continue;
      if (track_key(a.track_id, a.track_name) != track_key(b.track_id, b.track_name)) continue;
      if (clip_id(a) && clip_id(b) && *clip_id(a) != *clip_id(b)) continue;
      if (near(clip_number(b, &MemoryClip::previous_start_beats), clip_number(a, &MemoryClip::start_beats)) &&
          near(clip_number(b, &MemoryClip::previous_end_beats), clip_number(a, &MemoryClip::end_beats)) &&
          near(clip_number(b, &MemoryClip::start_beats), clip_number(a, &MemoryClip::previous_start_beats)) &&
          near(clip_number(b, &MemoryClip::end_beats), clip_number(a, &MemoryClip::previous_end_beats))) {
        gone.memory[i] = 1;
        gone.memory[j] = 1;
        break;
      }
    }
  }
  return gone;
}

void append_number(std::string& out, const Number& n) {
  if (n) out += number_text(*n);
}

// A missing field reads as "null" in the key, as the core writes it.
const std::string& or_null(const Text& text) {
  static const std::string null_text = "null";
  return text ? *text : null_text;
}

// Which note edits to keep: an edit that repeats one of the same clip and notes within 250 ms is
// the same edit reported again.
std::vector<char> kept_note_edits(const std::vector<NoteEdit>& edits) {
  std::vector<char> kept(edits.size(), 1);
  std::unordered_map<std::string, double> last;
  std::string key;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const NoteEdit& e = edits[i];
    if (e.clip_id) {
      key = *e.clip_id;
    } else {
      key = or_null(e.track_id ? e.track_id : e.track_name);
      key += '/';
      key += or_null(e.clip_name);
    }
    key += '|';
    append_number(key, e.previous_note_count);
    key += '|';
    append_number(key, e.note_count);
    key += '|';
    key += or_null(e.midi_notes_json);
    auto [it, added] = last.try_emplace(key, e.changed_at_ms);
    if (!added) {
      if (e.changed_at_ms - it->second <= 250) {
        kept[i] = 0;
        continue;
      }
      it->second = e.changed_at_ms;
    }
  }
  return kept;
}

// ---- duplicates and the state reported on arrival -----------------------------------------------

void append_text(std::string& out, const Text& text) {
  if (text) out += *text;
}

std::string dedupe_key(const Activity& a) {
  std::string key(activity_kind_name(a.kind));
  key += number_text(a.at_ms);
  if (Text id = named(a.track_id)) key += *id;
  else key += lower(named(a.track_name));
  switch (a.kind) {
    case ActivityKind::move: {
      const ParameterChange& c = *a.change;
      append_text(key, c.control().parameter_id);
      append_text(key, a.device_name());
      append_text(key, a.parameter_name());
      append_number(key, c.before_value);
      append_number(key, c.after_value);
      append_text(key, c.before_display_value);
      append_text(key, c.after_display_value);
      break;
    }
    case ActivityKind::midi: {
      const NoteEdit& e = *a.edit;
      if (Text clip = a.clip_id()) key += *clip;
      else key += lower(a.clip_name());
      append_text(key, e.change_kind);
      append_number(key, e.previous_note_count);
      append_number(key, e.note_count);
      append_text(key, e.previous_pitch_range);
      append_text(key, e.pitch_range);
      append_text(key, e.summary);
      break;
    }
    case ActivityKind::clip: {
      const ClipEvent& e = *a.clip_event;
      key += e.event_type;
      key += lower(a.clip_name());
      key += lower(a.sample_name());
      append_number(key, e.arrangement_start_beats);
      append_number(key, e.arrangement_end_beats);
      break;
    }
    case ActivityKind::moment:
      key += a.title();
      append_text(key, a.note());
      key += a.moment->type;
      break;
    case ActivityKind::memory: {
      const MemoryEvent& m = *a.memory;
      key += m.event_type;
      key += m.title;
      key += m.summary;
      append_text(key, clip_id(m));
      append_number(key, clip_number(m, &MemoryClip::start_beats));
      append_number(key, clip_number(m, &MemoryClip::end_beats));
      break;
    }
  }
  return key;
}

bool is_opening_state(std::string_view type) {
  static constexpr std::array<std::string_view, 8> types{
      "track_routing_changed", "tempo_changed", "signature_changed", "time_signature_changed",
      "scale_changed",         "key_changed",   "groove_changed",    "swing_changed"};
  return std::find(types.begin(), types.end(), type) != types.end();
}

// The payload's "script_version" when the payload is a JSON object that holds it as text.
Text script_version(const Text& payload) {
  const auto value = nlohmann::json::parse(payload ? *payload : std::string("null"), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return {};
  const auto it = value.find("script_version");
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A script from 0.13.0 on settles what Live reports on arrival itself; older ones send it as changes.
bool settles_arrival_state(const std::vector<StoredEvent>& events) {
  bool any = false;
  for (const StoredEvent& e : events) {
    if (e.type != "bridge_started") continue;
    any = true;
    if (!version_at_least(script_version(e.content().payload), {0, 13, 0})) return false;
  }
  return any;
}

// Puts list[order[k]] at position k, moving each activity once.
void apply_order(std::span<Activity> list, std::vector<uint32_t>& order) {
  for (uint32_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    Activity held = std::move(list[i]);
    uint32_t at = i;
    while (order[at] != i) {
      const uint32_t from = order[at];
      list[at] = std::move(list[from]);
      order[at] = at;
      at = from;
    }
    list[at] = std::move(held);
    order[at] = at;
  }
}

// The parameter names of mixer moves that count as mixing: one of these words standing alone, in
// any case (ASCII word boundaries). "cue volume" and "track volume" need no words of their own:
// their "volume" already stands alone.
bool has_mix_word(std::string_view text) {
  static constexpr std::array<std::string_view, 4> words{"volume", "pan", "send", "crossfade"};
  const auto is_word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
  };
  const auto lower_ascii = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t p = 0; p < text.size(); ++p) {
    if (p > 0 && is_word(text[p - 1])) continue;
    for (std::string_view w : words) {
      const std::size_t end = p + w.size();
      if (end > text.size() || (end < text.size() && is_word(text[end]))) continue;
      bool same = true;
      for (std::size_t k = 0; k < w.size() && same; ++k) same = lower_ascii(text[p + k]) == w[k];
      if (same) return true;
    }
  }
  return false;
}

bool is_mixer(const Text& device) {
  // Only a five-letter name can lower to "mixer", and no letter outside ASCII lowers into it.
  if (!device || device->size() != 5) return false;
  constexpr std::string_view mixer = "mixer";
  for (std::size_t k = 0; k < 5; ++k) {
    char c = (*device)[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != mixer[k]) return false;
  }
  return true;
}

}  // namespace

// ---- activities -------------------------------------------------------------------------------

Text Activity::device_name() const { return change ? named(change->control().device_name) : Text(); }
Text Activity::parameter_name() const { return change ? named(change->control().parameter_name) : Text(); }
Text Activity::clip_id() const { return edit ? named(edit->clip_id) : Text(); }
Text Activity::clip_name() const {
  if (edit) return named(edit->clip_name);
  return clip_event ? named(clip_event->clip_name) : Text();
}
Text Activity::action_key() const {
  if (!action_id) return std::nullopt;
  return "action:" + number_text(*action_id);
}
Text Activity::sample_name() const { return clip_event ? named(clip_event->sample_name) : Text(); }
Text Activity::note() const { return moment ? named(moment->note) : Text(); }
std::string Activity::title() const {
  if (!moment) return {};
  Text title = named(moment->title);
  return title ? std::move(*title) : std::string("Saved note");
}
const std::string& Activity::event_type() const {
  static const std::string none;
  return memory ? memory->event_type : none;
}

double moment_time(const Moment& m) { return finite(m.timeline_start_ms) ? *m.timeline_start_ms : m.created_at_ms; }

// Texts in byte order: the script's UTF-16 order differs only between U+E000–U+FFFF and characters beyond.
int compare_activities(const Activity& a, const Activity& b) {
  if (a.at_ms != b.at_ms) return a.at_ms < b.at_ms ? -1 : 1;
  const std::string_view sa = a.source_id.value_or(std::string_view());
  const std::string_view sb = b.source_id.value_or(std::string_view());
  if (sa != sb) return sa < sb ? -1 : 1;
  if (a.id != b.id) return a.id.view() < b.id.view() ? -1 : 1;
  const std::string_view ka = activity_kind_name(a.kind);
  const std::string_view kb = activity_kind_name(b.kind);
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

std::size_t most_activities(const CaptureRecord& record) {
  // Memory lines come one at most per event a rule words (quick runs of them make fewer). A take's
  // events repeat a handful of types, each stored once in its pool: a type viewed where the last was
  // is not looked up again.
  std::size_t lines = 0;
  std::string_view last;
  bool last_has_rule = false;
  for (const StoredEvent& e : record.session.events) {
    if (e.is_heartbeat) continue;
    const std::string_view type = e.type;
    if (type.data() != last.data() || type.size() != last.size()) {
      last = type;
      last_has_rule = has_memory_rule(type);
    }
    lines += last_has_rule ? 1 : 0;
  }
  return record.changes.size() + record.note_edits.size() + record.clip_events.size() + lines +
         record.moments.size();
}

namespace {

// A view of bytes the report keeps (none stays none).
StoredText kept(TextView text) { return text ? StoredText::viewing(*text) : StoredText(); }

}  // namespace

namespace {

// What the take's rules read besides its record, made before its activities so that the room they
// need is known.
struct TakeParts {
  EventsById actions;
  std::vector<MemoryEvent> memory;
  Cancelled gone;
  std::vector<char> note_edits_kept;

  explicit TakeParts(const CaptureRecord& record)
      : actions(events_by_id(record.session.events)),
        memory(memory_events(record.session.events)),
        gone(drop_cancelled(record.clip_events, memory)),
        note_edits_kept(kept_note_edits(record.note_edits)) {}

  // As many activities as the take can make with these lines (before its filters).
  std::size_t room(const CaptureRecord& record) const {
    return record.changes.size() + record.note_edits.size() + record.clip_events.size() + memory.size() +
           record.moments.size();
  }
};

// The take's activities written from the start of `stretch` (default activities, room for them all):
// how many, and what was dropped. The one implementation of a take's rules; a take alone and takes
// made at once on threads both come here.
std::pair<std::size_t, TakeDropped> fill_stretch(std::span<Activity> stretch, const CaptureRecord& record,
                                                 TakeParts& parts, bool several) {
  const TakeRecord& session = record.session;
  StoredText source_id;
  StoredText source_label;
  if (several) {
    source_id = StoredText::viewing(session.id);
    source_label = kept(named_view(session.display_name));
    if (!source_label) source_label = StoredText::viewing(session.name);
  }
  const auto admit = [&](std::string_view id, double at_ms, bool keep_without_action) {
    return std::isfinite(at_ms) ? action_of(parts.actions, id, keep_without_action) : Admission{};
  };
  std::size_t made = 0;
  const auto add = [&](ActivityKind kind, std::string_view id, double at_ms, TextView track_id, TextView track_name,
                       Number action_id) -> Activity& {
    Activity& a = stretch[made++];
    a.kind = kind;
    a.id = StoredString::viewing(id);
    a.at_ms = at_ms;
    a.source_id = source_id;
    a.source_label = source_label;
    a.track_id = kept(named_view(track_id));
    a.track_name = kept(named_view(track_name));
    a.action_id = action_id;
    return a;
  };

  for (const ParameterChange& c : record.changes) {
    Admission in = admit(c.id, c.changed_at_ms, false);
    if (!in.kept) continue;
    const ControlNames& names = c.control();
    Activity& a = add(ActivityKind::move, c.id, c.changed_at_ms, names.track_id, names.track_name, in.action_id);
    a.change = &c;
  }
  for (std::size_t i = 0; i < record.note_edits.size(); ++i) {
    if (!parts.note_edits_kept[i]) continue;
    const NoteEdit& e = record.note_edits[i];
    Admission in = admit(e.id, e.changed_at_ms, true);
    if (!in.kept) continue;
    Activity& a = add(ActivityKind::midi, e.id, e.changed_at_ms, e.track_id, e.track_name, in.action_id);
    a.edit = &e;
  }
  for (std::size_t i = 0; i < record.clip_events.size(); ++i) {
    if (parts.gone.clips[i]) continue;
    const ClipEvent& e = record.clip_events[i];
    Admission in = admit(e.id, e.changed_at_ms, true);
    if (!in.kept) continue;
    Activity& a = add(ActivityKind::clip, e.id, e.changed_at_ms, e.track_id, e.track_name, in.action_id);
    a.clip_event = &e;
  }
  for (std::size_t i = 0; i < parts.memory.size(); ++i) {
    if (parts.gone.memory[i]) continue;
    MemoryEvent& m = parts.memory[i];
    Admission in = admit(m.id, m.at_ms, m.event_type != "tempo_changed" && m.event_type != "groove_changed");
    if (!in.kept) continue;
    // Moved first: the activity views the texts of the line it holds (a short text lives inside its
    // string, so it moves with it).
    auto line = std::make_shared<const MemoryEvent>(std::move(m));
    Activity& a = add(ActivityKind::memory, line->id, line->at_ms, line->track_id, line->track_name, in.action_id);
    a.memory = std::move(line);
  }
  for (const Moment& m : record.moments) {
    const double at = moment_time(m);
    if (!std::isfinite(at)) continue;
    TextView track_id;
    for (const MomentTarget& t : m.targets) {
      if (t.target_type != "track") continue;
      track_id = t.target_id;
      break;
    }
    Activity& a = add(ActivityKind::moment, m.id, at, track_id, {}, {});
    a.moment = &m;
  }

  // Sorted by index, each with its time beside it (most comparisons end there, without reading the
  // large activity), then each activity moved once to its place.
  const std::span<Activity> own = stretch.first(made);
  std::vector<std::pair<double, uint32_t>> keyed(own.size());
  for (uint32_t i = 0; i < keyed.size(); ++i) keyed[i] = {own[i].at_ms, i};
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    return compare_activities(own[x.second], own[y.second]) < 0;
  });
  std::vector<uint32_t> order(keyed.size());
  for (std::size_t k = 0; k < keyed.size(); ++k) order[k] = keyed[k].second;
  keyed = {};
  apply_order(own, order);

  // A duplicate shares its millisecond (the key begins with it), so keys are made only where
  // activities do, and a long take builds almost none. Duplicates and the state Live reports on
  // arrival are dropped in place: the stretch's first are the take's activities.
  std::optional<double> start;
  if (!settles_arrival_state(session.events)) {
    if (std::isfinite(session.started_at_ms)) start = session.started_at_ms;
    else if (!own.empty()) start = own.front().at_ms;
  }
  std::size_t kept = 0;
  std::size_t unique = 0;
  std::size_t opening = 0;
  for (std::size_t i = 0; i < made;) {
    std::size_t end = i + 1;
    while (end < made && own[end].at_ms == own[i].at_ms) ++end;
    std::optional<std::unordered_set<std::string>> seen;
    if (end != i + 1) seen.emplace();
    for (std::size_t j = i; j < end; ++j) {
      Activity& a = own[j];
      if (seen && !seen->insert(dedupe_key(a)).second) continue;
      ++unique;
      if (start && a.kind == ActivityKind::memory && is_opening_state(a.event_type()) && a.at_ms >= *start - 1'000 &&
          a.at_ms <= *start + 5'000) {
        ++opening;
        continue;
      }
      if (kept != j) own[kept] = std::move(a);
      ++kept;
    }
    i = end;
  }
  return {kept, {static_cast<double>(made - unique), static_cast<double>(opening)}};
}

}  // namespace

TakeDropped append_take_activities(std::vector<Activity>& list, const CaptureRecord& record, bool several) {
  TakeParts parts(record);
  // What this take appends begins here; what lies before is another take's, left as it is.
  const std::size_t base = list.size();
  const std::size_t room = parts.room(record);
  if (list.capacity() - base < room) {
    list.reserve(base + room);
    ready_pages(list.data() + base, room * sizeof(Activity));
  }
  list.resize(base + room);
  const auto [count, dropped] = fill_stretch(std::span(list).subspan(base), record, parts, several);
  list.resize(base + count);
  return dropped;
}

TakeStretch fill_take_activities(std::span<Activity> stretch, const CaptureRecord& record, bool several) {
  TakeParts parts(record);
  if (parts.room(record) > stretch.size()) throw std::length_error("a take's activities outgrow their stretch");
  const auto [count, dropped] = fill_stretch(stretch, record, parts, several);
  TakeStretch out;
  static_cast<TakeDropped&>(out) = dropped;
  out.count = count;
  return out;
}

// ---- work category ----------------------------------------------------------------------------

WorkKind work_kind(const Activity& a) {
  switch (a.kind) {
    case ActivityKind::moment: return WorkKind::moment;
    case ActivityKind::midi: return WorkKind::writing;
    case ActivityKind::clip: {
      const std::string_view t = a.clip_event->event_type;
      if (t.find("recorded") != t.npos || t.find("capture") != t.npos) return WorkKind::recording;
      return t == "sample_added" || t == "audio_clip_added" ? WorkKind::sound : WorkKind::arrangement;
    }
    case ActivityKind::move:
    {
      if (!is_mixer(a.device_name())) return WorkKind::sound;
      const Text parameter = a.parameter_name();
      return has_mix_word(parameter ? *parameter : std::string_view()) ? WorkKind::mixing : WorkKind::sound;
    }
    case ActivityKind::memory: {
      const std::string& category = a.memory->category;
      const std::string& t = a.memory->event_type;
      if (category == "recording" || category == "performance") return WorkKind::recording;
      if (t == "notes_quantized" || t == "quantize_applied") return WorkKind::writing;
      if (category == "mix" || t == "crossfade_assignment_changed" || t == "mix_energy_summary" ||
          t == "track_routing_changed")
        return WorkKind::mixing;
      if (category == "sound" || category == "automation") return WorkKind::sound;
      if (category == "song") return WorkKind::arrangement;
      if (category == "project") return WorkKind::project;
      if (t.starts_with("cue_point_") || t.starts_with("scene_") || t.starts_with("clip_")) return WorkKind::arrangement;
      return WorkKind::project;
    }
  }
  return WorkKind::project;
}

}  // namespace tavrin::report
