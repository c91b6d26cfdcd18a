// One take's records turned into one ordered list of activities: the action filter, cancelled pairs,
// repeated note edits, duplicates and the state Live reports on arrival.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "read_models/report/capture_records.hpp"
#include "read_models/report/memory_events.hpp"
#include "read_models/report/work.hpp"

namespace tavrin::report {

// Named as the interface names them: "move", "midi", "clip", "memory", "moment" (the order of their
// names is the order the report's sorts use).
enum class ActivityKind { move, midi, clip, memory, moment };
std::string_view activity_kind_name(ActivityKind kind);

// One thing the producer did. The record it came from is pointed to, not copied: the report keeps
// its takes' records for as long as it lives, and what only repeats a record's field is read through
// it (a long take makes a couple of hundred thousand activities, and each byte of them is memory
// touched afresh). Pointers of other kinds stay null.
// Its texts are views (no heap block per activity): into its record's pools and strings, or into
// its memory line, which the activity holds and which never moves.
struct Activity {
  ActivityKind kind = ActivityKind::move;
  StoredString id;
  double at_ms = 0;
  // The take's id when several takes are read as one, and its name.
  StoredText source_id;
  StoredText source_label;
  // Trimmed; none when empty or "0".
  StoredText track_id;
  StoredText track_name;
  Number action_id;  // its event's action; the key is worded when asked for
  const ParameterChange* change = nullptr;           // move
  const NoteEdit* edit = nullptr;                    // midi
  const ClipEvent* clip_event = nullptr;             // clip
  std::shared_ptr<const MemoryEvent> memory;         // memory
  const Moment* moment = nullptr;                    // moment

  // The record's names as they count (trimmed; none when empty or "0"), none for other kinds.
  Text device_name() const;     // move
  Text parameter_name() const;  // move
  Text clip_id() const;         // midi
  Text clip_name() const;       // midi and clip
  Text sample_name() const;     // clip
  Text note() const;            // moment
  // "action:{id}" when its event had an action.
  Text action_key() const;
  // The moment's title, or "Saved note" when it has none; empty for other kinds.
  std::string title() const;
  // The memory line's event type; empty for other kinds.
  const std::string& event_type() const;
};

bool hands_on(const Activity& a);
WorkKind work_kind(const Activity& a);
// Time, then the take, the id and the kind's name: <0, 0 or >0.
int compare_activities(const Activity& a, const Activity& b);
double moment_time(const Moment& m);

// What a take's activities left out.
struct TakeDropped {
  double duplicate_report_count = 0;
  double opening_state_event_count = 0;
};

// The take's activities in time order appended to `list` (sorted and freed of duplicates within what
// it appends alone); `several` when it is read beside other takes (each activity then names its
// take). `record` must outlive them.
TakeDropped append_take_activities(std::vector<Activity>& list, const CaptureRecord& record, bool several);
// The same written from the start of `stretch`, which holds default activities, at least
// most_activities(record) of them (else std::length_error): takes made at once each fill their own
// stretch of one list. Its first `count` are the take's activities; the rest of the stretch holds
// what was left over, and nothing past it is touched.
struct TakeStretch : TakeDropped {
  std::size_t count = 0;
};
TakeStretch fill_take_activities(std::span<Activity> stretch, const CaptureRecord& record, bool several);
// As many activities as the take can make at most (room for them all, without a second pass).
std::size_t most_activities(const CaptureRecord& record);

}  // namespace tavrin::report
