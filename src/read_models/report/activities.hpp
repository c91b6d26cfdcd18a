// One take's records turned into one ordered list of activities: the action filter, cancelled pairs,
// repeated note edits, duplicates and the state Live reports on arrival.
#pragma once

#include <memory>
#include <string>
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
// its takes' records for as long as it lives. Fields of other kinds stay empty.
struct Activity {
  ActivityKind kind = ActivityKind::move;
  std::string id;
  double at_ms = 0;
  Text source_id;     // the take's id when several takes are read as one
  Text source_label;  // and its name
  Text track_id;
  Text track_name;
  Text action_key;
  // move
  Text device_name;
  Text parameter_name;
  const ParameterChange* change = nullptr;
  // midi (clip_name also for clip)
  Text clip_id;
  Text clip_name;
  const NoteEdit* edit = nullptr;
  // clip
  Text sample_name;
  const ClipEvent* clip_event = nullptr;
  // memory
  std::string event_type;
  std::shared_ptr<const MemoryEvent> memory;
  // moment
  std::string title;
  Text note;
  const Moment* moment = nullptr;
};

bool hands_on(const Activity& a);
WorkKind work_kind(const Activity& a);
// Time, then the take, the id and the kind's name: <0, 0 or >0.
int compare_activities(const Activity& a, const Activity& b);
double moment_time(const Moment& m);

struct TakeActivities {
  std::vector<Activity> activities;
  double duplicate_report_count = 0;
  double opening_state_event_count = 0;
};

// The take's activities in time order; `several` when it is read beside other takes (each activity
// then names its take). `record` must outlive the result.
TakeActivities take_activities(const CaptureRecord& record, bool several);

}  // namespace tavrin::report
