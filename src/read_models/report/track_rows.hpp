// One row per track the report saw: what was done on it, its device chain and its evidence.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "read_models/report/activities.hpp"
#include "read_models/report/coverage.hpp"
#include "read_models/report/decisions.hpp"
#include "read_models/report/evidence.hpp"
#include "read_models/report/work.hpp"

namespace tavrin::report {

using WorkCounts = std::array<double, WORK_KIND_COUNT>;  // by WorkKind

struct TrackRow {
  std::string id;
  std::optional<double> ambiguous_name;
  std::string name;
  std::optional<double> number;
  Text type;
  double action_count = 0;
  double source_event_count = 0;
  double move_count = 0;
  double midi_count = 0;
  double clip_count = 0;
  double structure_count = 0;
  double moment_count = 0;
  double control_count = 0;
  double chain_device_count = 0;
  double shaped_device_count = 0;
  bool mixer_touched = false;
  std::optional<bool> watched;
  std::string work_label;
  std::vector<WorkKind> work_kinds;
  std::optional<double> last_touched_ms;
  std::vector<std::string> device_chain;
  std::vector<ItemPlace> evidence;  // its items' places in the report's evidence
  WorkCounts work_counts{};
};

// The key of the control decision holding the item of activity i, or null (the key outlives the rows' making).
using ControlKeyOf = std::function<const std::string*(std::size_t)>;

// `places[i]` is the place of activity i's item in the report's evidence.
std::vector<TrackRow> track_rows(const std::vector<Activity>& activities, const ProjectSchema* schema,
                                 const TrackIndex& tracks, const Coverage& coverage,
                                 const std::vector<ItemPlace>& places, const ControlKeyOf& control_key_of);
// The key of the control decision holding each activity's item (at `places[i]`), as the decisions
// list them (an item held twice goes by the last control decision holding it).
ControlKeyOf control_keys_by_item(const std::vector<Decision>& decisions, const std::vector<ItemPlace>& places);

}  // namespace tavrin::report
