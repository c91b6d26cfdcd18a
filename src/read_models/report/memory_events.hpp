// Stored telemetry events that no projection covers, turned into titled lines for the report.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "read_models/report/capture_records.hpp"

namespace tavrin::report {

// "song", "recording", "structure", "sound", "automation", "performance", "mix" or "project".
using MemoryCategory = std::string;

struct Fact {
  std::string label;
  std::string value;
};

struct MemoryClip {
  Text id;
  Text name;
  Number start_beats;
  Number end_beats;
  Number previous_start_beats;
  Number previous_end_beats;
};

struct MemoryEvent {
  std::string id;
  std::string event_type;
  double at_ms = 0;
  Text track_id;
  Text track_name;
  Text track_type;
  Text device_name;
  // A renamed track's old name.
  Text previous_track_name;
  std::string title;
  std::string summary;
  MemoryCategory category;
  Text observed_arrangement_position;
  Number observed_arrangement_beats;
  std::vector<Fact> evidence;
  std::optional<MemoryClip> clip;
};

// "{old} → {new}", "Set to {new}", the old one alone, or "Changed".
std::string change_text(const Text& old, const Text& now);
bool has_memory_rule(std::string_view type);
// The event types whose payloads the report reads, sorted.
const std::vector<std::string>& payload_types();
// The event's line, if a rule words it.
std::optional<MemoryEvent> memory_event(const StoredEvent& e);
// Every event's line in time order, quick runs of key changes read as one.
std::vector<MemoryEvent> memory_events(const std::vector<StoredEvent>& events);

}  // namespace tavrin::report
