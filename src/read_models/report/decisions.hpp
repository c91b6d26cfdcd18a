// Activities folded into the producer's choices: a burst of moves on one control, a clip placement
// pattern, one MIDI edit, one moment or one structural change each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "read_models/report/activities.hpp"
#include "read_models/report/evidence.hpp"
#include "read_models/report/work.hpp"

namespace tavrin::report {

inline constexpr double BURST_MS = 120'000;

// "control", "midi", "clip", "moment", "structure".
enum class DecisionKind { control, midi, clip, moment, structure };
std::string_view decision_kind_name(DecisionKind kind);

// What the decision rests on; the fields of its kind are set.
struct DecisionFacts {
  DecisionKind of = DecisionKind::moment;
  const ParameterChange* first = nullptr;  // control
  const ParameterChange* last = nullptr;   // control
  const NoteEdit* edit = nullptr;          // midi
  const ClipEvent* event = nullptr;        // clip
  std::vector<const ClipEvent*> placements;  // clip
  std::shared_ptr<const MemoryEvent> memory; // structure (its event type is the decision's)
};

struct Decision {
  std::string id;
  std::string key;
  DecisionKind kind = DecisionKind::moment;
  WorkKind work_kind = WorkKind::project;
  double at_ms = 0;
  double end_ms = 0;
  Text track;
  Text track_id;
  std::string subject;
  std::string outcome;
  double count = 1;
  std::vector<ItemPlace> evidence;  // its items' places in the report's evidence
  DecisionFacts facts;
};

// Time, then subject: <0, 0 or >0.
int by_time_then_subject(const Decision& x, const Decision& y);
// A stable sort by time, then subject: each decision moved once (a decision is large and a long
// take makes a hundred thousand of them).
void sort_decisions(std::vector<Decision>& decisions);

// The key of each control move's decision, by activity: each key held once (a long take moves a few
// hundred controls a couple of hundred thousand times), each activity naming its key by index.
struct ControlKeysByActivity {
  static constexpr uint32_t NONE = UINT32_MAX;
  std::vector<std::string> keys;
  std::vector<uint32_t> of_activity;  // NONE for an activity that is not a control move
  // Activity i's key, or null.
  const std::string* of(std::size_t i) const {
    return of_activity[i] == NONE ? nullptr : &keys[of_activity[i]];
  }
};

// The decisions of activities in time order, `items[i]` the evidence item of `activities[i]`, which
// the decisions name by `i` (its place while every item has one of its own); the key of each control
// move's decision goes to `control_keys` when asked for.
std::vector<Decision> decisions_of(const std::vector<Activity>& activities, const std::vector<EvidenceItem>& items,
                                   const TrackIndex& tracks, ControlKeysByActivity* control_keys = nullptr);
// The earliest evidence of each decision is the one change it counts as.
void mark_counted_changes(const std::vector<Decision>& decisions, EvidenceMap& evidence);

}  // namespace tavrin::report
