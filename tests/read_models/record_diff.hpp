// Where two takes' Report records first differ, for the suites that read them two ways.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "read_models/report/capture_records.hpp"

namespace tavrin::test {

// Where two takes' records first differ, field by field ("" when they are the same). Numbers are
// compared by their bits, so a NaN equals a NaN and 0 differs from -0.
struct RecordDiff {
  // While this is empty no difference has been noted, so it is both the result and the flag that
  // stops the walk through a vector.
  std::string where;

  bool found() const { return !where.empty(); }
  // Keeps the first path and ignores later ones, so the order in which the operators compare
  // fields decides which difference is reported. The fields after it are still compared, without
  // effect.
  void note(const std::string& path) {
    if (!found()) where = path;
  }

  void operator()(const std::string& path, const std::string& a, const std::string& b) {
    if (a != b) note(path + ": \"" + a + "\" vs \"" + b + "\"");
  }
  // When set, every text of the first record must lie in these pools (an empty one views nothing).
  const report::TextPools* pools = nullptr;
  // Passes as soon as one pool holds the text. A failure goes through note like an ordinary
  // difference, so one found earlier wins.
  void held(const std::string& path, std::string_view text) {
    if (!pools || text.empty()) return;
    for (const auto& pool : *pools)
      if (pool->holds(text)) return;
    note(path + ": \"" + std::string(text) + "\" lies outside the record's pools");
  }

  void operator()(const std::string& path, const report::StoredString& a, const report::StoredString& b) {
    // Checks the text of a alone, so b may lie in pools of its own. The texts are then compared by
    // content through the string overload.
    held(path, a);
    (*this)(path, a.str(), b.str());
  }
  void operator()(const std::string& path, const report::StoredText& a, const report::StoredText& b) {
    if (a.has_value() != b.has_value()) return note(path + (a ? ": set vs missing" : ": missing vs set"));
    // Both are set or both are missing by now, so testing a is enough before reading the two.
    if (a) held(path, *a), (*this)(path, std::string(*a), std::string(*b));
  }
  // Two NaNs match when their bits do; NaNs with different payload bits are noted as a difference.
  void operator()(const std::string& path, double a, double b) {
    if (std::memcmp(&a, &b, sizeof a) != 0) note(fmt::format("{}: {} vs {}", path, a, b));
  }
  // Without this overload a bool would convert to double and print as 1 or 0. A pair of const
  // char* would land here too, since pointer to bool is preferred to the conversion to
  // std::string.
  void operator()(const std::string& path, bool a, bool b) {
    if (a != b) note(fmt::format("{}: {} vs {}", path, a, b));
  }
  template <class T>
  void operator()(const std::string& path, const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return note(path + (a ? ": set vs missing" : ": missing vs set"));
    // Hands the inner values back to the overload set, so T must be a type that one of these
    // operators takes.
    if (a) (*this)(path, *a, *b);
  }
  template <class T>
  void operator()(const std::string& path, const std::vector<T>& a, const std::vector<T>& b) {
    // Lists of different length are reported by size and their items are not looked at, for
    // example "take.changes: 3 vs 2 items".
    if (a.size() != b.size()) return note(fmt::format("{}: {} vs {} items", path, a.size(), b.size()));
    // The index goes into the path, as in "take.changes[1].id". Stopping once something is found
    // saves building paths that note would ignore.
    for (std::size_t i = 0; i < a.size() && !found(); ++i) (*this)(fmt::format("{}[{}]", path, i), a[i], b[i]);
  }

// Needs parameters named path, a and b where it is used. The argument's own spelling becomes part
// of the path, so a call works too: content() is reported under ".content()".
#define TAVRIN_SAME(field) (*this)(path + "." #field, a.field, b.field)
  void operator()(const std::string& path, const report::EventContent& a, const report::EventContent& b) {
    // The comma operator runs these from left to right, so a differing summary is reported ahead
    // of a differing title.
    TAVRIN_SAME(summary), TAVRIN_SAME(title), TAVRIN_SAME(payload), TAVRIN_SAME(track), TAVRIN_SAME(track_type);
    TAVRIN_SAME(device), TAVRIN_SAME(parameter), TAVRIN_SAME(clip_name), TAVRIN_SAME(sample_name);
    TAVRIN_SAME(file_path), TAVRIN_SAME(bpm);
  }
  void operator()(const std::string& path, const report::StoredEvent& a, const report::StoredEvent& b) {
    TAVRIN_SAME(id), TAVRIN_SAME(type), TAVRIN_SAME(timestamp_ms), TAVRIN_SAME(is_heartbeat);
    TAVRIN_SAME(has_action_field), TAVRIN_SAME(action_id), TAVRIN_SAME(action_cause);
    // Both reads keep content for the same events (a head-only one has none), in the record's pools
    // as its texts are.
    TAVRIN_SAME(has_content());
    held_value(path + ".content", a.has_content(), a.content());
    // A difference in has_content() has been noted by now. content() is called even for an event
    // that keeps none, so it must be callable in that state.
    TAVRIN_SAME(content());
  }
  void operator()(const std::string& path, const report::TakeRecord& a, const report::TakeRecord& b) {
    TAVRIN_SAME(id), TAVRIN_SAME(name), TAVRIN_SAME(display_name), TAVRIN_SAME(take_origin);
    // The counts come before the events, so a take with one more event and a count to match is
    // reported by event_count.
    TAVRIN_SAME(started_at_ms), TAVRIN_SAME(ended_at_ms), TAVRIN_SAME(last_updated_at_ms), TAVRIN_SAME(event_count);
    TAVRIN_SAME(creative_event_count), TAVRIN_SAME(heartbeat_count), TAVRIN_SAME(events);
  }
  void operator()(const std::string& path, const report::ControlNames& a, const report::ControlNames& b) {
    TAVRIN_SAME(parameter_id), TAVRIN_SAME(track_name), TAVRIN_SAME(track_id), TAVRIN_SAME(device_id);
    TAVRIN_SAME(device_name), TAVRIN_SAME(parameter_name), TAVRIN_SAME(unit);
  }
  void operator()(const std::string& path, const report::MoveExtras& a, const report::MoveExtras& b) {
    TAVRIN_SAME(is_quantized), TAVRIN_SAME(als_track_id), TAVRIN_SAME(als_device_id);
    TAVRIN_SAME(automation_start_position), TAVRIN_SAME(observed_arrangement_position);
  }
  // Where a value kept aside must lie when it is kept.
  template <class T>
  void held_value(const std::string& path, bool kept, const T& value) {
    // Views the object's own bytes as a text so that held can look them up. This view is never
    // empty, so it cannot slip through the way an empty text does.
    if (kept) held(path, std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
  }
  void operator()(const std::string& path, const report::ParameterChange& a, const report::ParameterChange& b) {
    TAVRIN_SAME(id), TAVRIN_SAME(event_type), TAVRIN_SAME(before_value), TAVRIN_SAME(after_value);
    TAVRIN_SAME(before_value_percent), TAVRIN_SAME(after_value_percent), TAVRIN_SAME(before_display_value);
    TAVRIN_SAME(after_display_value), TAVRIN_SAME(changed_at_ms);
    // has_control() and has_extras() are not compared themselves: a record that keeps a block
    // matches one that does not, as long as control() and extras() give equal values.
    held_value(path + ".control", a.has_control(), a.control());
    held_value(path + ".extras", a.has_extras(), a.extras());
    TAVRIN_SAME(control()), TAVRIN_SAME(extras());
  }
  void operator()(const std::string& path, const report::NoteEdit& a, const report::NoteEdit& b) {
    TAVRIN_SAME(id), TAVRIN_SAME(track_name), TAVRIN_SAME(track_id), TAVRIN_SAME(clip_name), TAVRIN_SAME(clip_id);
    TAVRIN_SAME(change_kind), TAVRIN_SAME(note_count), TAVRIN_SAME(previous_note_count), TAVRIN_SAME(pitch_min);
    TAVRIN_SAME(pitch_max), TAVRIN_SAME(previous_pitch_min), TAVRIN_SAME(previous_pitch_max);
    TAVRIN_SAME(pitch_range), TAVRIN_SAME(previous_pitch_range), TAVRIN_SAME(midi_notes_json), TAVRIN_SAME(summary);
    TAVRIN_SAME(observed_arrangement_position), TAVRIN_SAME(changed_at_ms);
  }
  void operator()(const std::string& path, const report::ClipEvent& a, const report::ClipEvent& b) {
    TAVRIN_SAME(id), TAVRIN_SAME(event_type), TAVRIN_SAME(track_name), TAVRIN_SAME(track_id), TAVRIN_SAME(clip_name);
    TAVRIN_SAME(sample_name), TAVRIN_SAME(observed_arrangement_position), TAVRIN_SAME(arrangement_start_beats);
    TAVRIN_SAME(arrangement_end_beats), TAVRIN_SAME(changed_at_ms);
  }
  void operator()(const std::string& path, const report::MomentTarget& a, const report::MomentTarget& b) {
    TAVRIN_SAME(target_type), TAVRIN_SAME(target_id);
  }
  void operator()(const std::string& path, const report::Moment& a, const report::Moment& b) {
    TAVRIN_SAME(id), TAVRIN_SAME(title), TAVRIN_SAME(type), TAVRIN_SAME(timeline_start_ms), TAVRIN_SAME(note);
    TAVRIN_SAME(confidence), TAVRIN_SAME(created_at_ms), TAVRIN_SAME(targets);
  }
  void operator()(const std::string& path, const report::SchemaDevice& a, const report::SchemaDevice& b) {
    TAVRIN_SAME(id), TAVRIN_SAME(name), TAVRIN_SAME(ableton_id), TAVRIN_SAME(class_name), TAVRIN_SAME(role);
  }
  void operator()(const std::string& path, const report::SchemaTrack& a, const report::SchemaTrack& b) {
    TAVRIN_SAME(id), TAVRIN_SAME(ableton_id), TAVRIN_SAME(name), TAVRIN_SAME(number), TAVRIN_SAME(type);
    TAVRIN_SAME(devices);
  }
  void operator()(const std::string& path, const report::ProjectSchema& a, const report::ProjectSchema& b) {
    TAVRIN_SAME(tracks), TAVRIN_SAME(signature_numerator), TAVRIN_SAME(signature_denominator);
    TAVRIN_SAME(meter_changed);
  }
  void operator()(const std::string& path, const report::CaptureRecord& a, const report::CaptureRecord& b) {
    // The pools in texts are left out, since two takes with equal values may hold their texts in
    // different places.
    TAVRIN_SAME(session), TAVRIN_SAME(schema), TAVRIN_SAME(changes), TAVRIN_SAME(note_edits);
    TAVRIN_SAME(clip_events), TAVRIN_SAME(moments);
  }
#undef TAVRIN_SAME
};

inline std::string records_differ(const report::CaptureRecord& a, const report::CaptureRecord& b) {
  RecordDiff diff;
  // Each path starts with this word. The pools pointer stays null, so the values are compared but
  // not where they lie.
  diff("take", a, b);
  return diff.where;
}

// The first text of a record that does not lie in the pools it holds ("" when all do): one that
// would be gone with the read, the reply text or the other record it was made from.
inline std::string texts_outside_pools(const report::CaptureRecord& r) {
  RecordDiff diff;
  diff.pools = &r.texts;
  // A record compared with itself has no differing values, so whatever is noted comes from held.
  // This relies on numbers being compared by bits: with ==, a NaN would differ from itself.
  diff("take", r, r);
  return diff.where;
}

}  // namespace tavrin::test
